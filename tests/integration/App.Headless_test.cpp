#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

// The executable run as a service: its exit status and messages when it cannot start, its signals,
// and the operator's command line (--version, --check-config, --config).
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string kSecret(32, 'k');

std::string Config(uint16_t port, const std::string& secret, const std::string& webAppFolder = "web",
                   const std::string& scheme = "http") {
    return R"({"url":")" + scheme + "://localhost:" + std::to_string(port) + R"(/korvl/brenmoor/","jwtTokenSecret":")" +
           secret + R"(","webAppFolder":")" + webAppFolder + R"("})";
}

int GetStatus(uint16_t port, const std::string& path) {
    THttpClient client(port);
    client.Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return client.ReadResponse().StatusCode;
}

bool Listening(uint16_t port) {
    try {
        THttpClient client(port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A socket that listens on a port of 127.0.0.1 for the test's life: the port is taken.
class TTakenPort {
public:
    TTakenPort() {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof addr;
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FFd, 1) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        FPort = ntohs(addr.sin_port);
    }
    ~TTakenPort() { ::close(FFd); }
    uint16_t Port() const { return FPort; }

private:
    int FFd = -1;
    uint16_t FPort = 0;
};

// Every file and folder below a folder with its content and modification time, to see that a run
// changed nothing.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        std::string state = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                            std::to_string(st.st_mode);
        if (entry.is_regular_file()) state += " " + TServerProcess::ReadFile(entry.path());
        files[entry.path().string()] = state;
    }
    return files;
}

// Every start-up failure ends the program with status 1 and a message on standard error naming the
// setting to fix and its file; nothing goes on listening.
TEST(Headless, StartupFailuresExitOneNamingTheSettingAndItsFile) {
    TTakenPort taken;
    struct Case {
        std::string name;
        std::function<void(TServerProcess&, uint16_t)> prepare;
        std::string setting, text;
    } cases[] = {
        {"empty secret", [](TServerProcess& s, uint16_t p) { s.WriteFile(s.Beside(".json"), Config(p, "")); },
         "jwtTokenSecret", "jwtTokenSecret is empty in "},
        {"short secret",
         [](TServerProcess& s, uint16_t p) { s.WriteFile(s.Beside(".json"), Config(p, std::string(31, 's'))); },
         "jwtTokenSecret", "jwtTokenSecret is 31 bytes long in "},
        {"https url",
         [](TServerProcess& s, uint16_t p) { s.WriteFile(s.Beside(".json"), Config(p, kSecret, "web", "https")); },
         "url", " is https in "},
        {"port taken",
         [&](TServerProcess& s, uint16_t) { s.WriteFile(s.Beside(".json"), Config(taken.Port(), kSecret)); },
         "url", "names port " + std::to_string(taken.Port()) + ", which is in use"},
        // A folder where the configuration file belongs can be neither read nor replaced, not even by root.
        {"configuration is a folder", [](TServerProcess& s, uint16_t) { fs::create_directory(s.Beside(".json")); },
         "", "Is a directory"},
        {"configuration not JSON", [](TServerProcess& s, uint16_t) { s.WriteFile(s.Beside(".json"), "{\"url\": 5}"); },
         "", "cannot be used: Invalid string JSON value at $.url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TServerProcess server(kExecutable);
        const uint16_t port = FreeTcpPort();
        c.prepare(server, port);
        server.Start({"--headless"});
        EXPECT_EQ(server.Wait(std::chrono::seconds(20)), 1);
        const std::string err = server.Stderr();
        EXPECT_EQ(err.rfind("brenmoorDataServer: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find(server.Beside(".json").string()), std::string::npos) << err;
        if (!c.setting.empty()) {
            EXPECT_EQ(err.find(c.setting), std::string("brenmoorDataServer: ").size()) << err;
            EXPECT_NE(server.Stdout().find("][2] Failed to start server modules: " + c.setting),
                      std::string::npos)
                << server.Stdout();
        }
        EXPECT_EQ(server.Stdout().find("listening at"), std::string::npos) << server.Stdout();
        EXPECT_EQ(err.find(kSecret), std::string::npos);
        EXPECT_FALSE(Listening(port));
    }
}

// SIGHUP: the log file is let go and opened anew (a rotation that moved it gets a new file), one line
// says so, and the servers go on. The shutdown then logs how long it took.
TEST(Headless, HangupReopensTheLogAndShutdownLogsItsDuration) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    server.WriteFile(server.Beside(".json"), Config(port, kSecret));
    server.Start({"--headless"});
    const fs::path log = server.Folder() / "logs" / "brenmoorServer0000.log";
    ASSERT_TRUE(server.WaitForFile(log, "App server module listening")) << server.Stdout() << server.Stderr();

    const fs::path rotated = server.Folder() / "logs" / "brenmoorServer0000.log.1";
    fs::rename(log, rotated);
    for (int i = 0; i < 2; ++i) {
        server.Signal(SIGHUP);
        ASSERT_TRUE(server.WaitForFile(log, "Log file reopened on SIGHUP: " + log.string())) << server.Stdout();
    }
    EXPECT_EQ(GetStatus(port, "/korvl/brenmoor/auth/openapi/swagger.json"), 200);
    EXPECT_EQ(TServerProcess::ReadFile(rotated).find("reopened"), std::string::npos);

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
    const std::string text = TServerProcess::ReadFile(log);
    const auto last = text.rfind("Servers stopped in ");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_NE(text.find(" ms\r\n", last), std::string::npos) << text;
    EXPECT_EQ(server.Stderr(), "");
}

TEST(CommandLine, VersionShowsVersionBuildTimeAndSystem) {
    TServerProcess server(kExecutable);
    server.Start({"--version"});
    EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 0);
    const std::string out = server.Stdout();
    EXPECT_EQ(out.rfind("brenmoorDataServer 1.0.0.0\nbuilt 20", 0), 0u) << out;
    EXPECT_NE(out.find(" UTC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Linux"), std::string::npos) << out;
    // Nothing is written beside the executable.
    EXPECT_FALSE(fs::exists(server.Beside(".ini")));
    EXPECT_FALSE(fs::exists(server.Folder() / "logs"));
}

// --check-config reads what a start reads and reports one line per check; it leaves every file as it
// was: no configuration created, LogFileNum not advanced, no log folder.
TEST(CommandLine, CheckConfigReportsEachCheckAndWritesNothing) {
    TTakenPort taken;
    const int closedDatabase = ClosedPort();
    struct Case {
        std::string name;
        std::string config; // "" : no configuration file
        bool webFolder;
        int databasePort; // 0: the test database
        int status;
        std::string line;
    } cases[] = {
        {"good", Config(FreeTcpPort(), kSecret), true, 0, 0, "ok: database "},
        {"missing configuration", "", true, 0, 1, "failed: configuration "},
        {"short secret", Config(FreeTcpPort(), "abc"), true, 0, 1, "failed: jwtTokenSecret is 3 bytes long in "},
        {"https", Config(FreeTcpPort(), kSecret, "web", "https"), true, 0, 1, "\" is https in "},
        {"no web folder", Config(FreeTcpPort(), kSecret), false, 0, 1, "failed: webAppFolder \"web\" is not a folder"},
        {"port taken", Config(taken.Port(), kSecret), true, 0, 1, ", which is in use"},
        {"database down", Config(FreeTcpPort(), kSecret), true, closedDatabase, 1,
         "failed: [Database] in "},
        {"bad json", "{\"url\": 5}", true, 0, 1, "Invalid string JSON value at $.url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TServerProcess server(kExecutable);
        WriteTestSettings(server.Beside(".ini").string(), "[Settings]\nLogFileNum=7\n", c.databasePort);
        if (!c.config.empty()) server.WriteFile(server.Beside(".json"), c.config);
        if (c.webFolder) fs::create_directory(server.Folder() / "web");
        const auto before = Snapshot(server.Folder());
        server.Start({"--check-config"});
        EXPECT_EQ(server.Wait(std::chrono::seconds(20)), c.status);
        const std::string out = server.Stdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // One line per check, each a verdict; the password and the secret never appear.
        std::istringstream lines(out);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_TRUE(line.starts_with("ok: ") || line.starts_with("failed: ")) << line;
        EXPECT_GE(count, 3) << out; // settings, configuration, database at least
        EXPECT_EQ(out.find(TestDatabase().Password), std::string::npos);
        EXPECT_EQ(out.find(kSecret), std::string::npos);
        if (c.status == 0) {
            EXPECT_EQ(out.find("failed: "), std::string::npos) << out;
        }
        fs::remove(server.Folder() / "stdout.txt");
        fs::remove(server.Folder() / "stderr.txt");
        auto after = Snapshot(server.Folder());
        EXPECT_EQ(after, before);
    }
}

// --config names the configuration; it wins over a serverconfig.json in the working folder.
TEST(CommandLine, ConfigNamesTheConfigurationFile) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort(), other = FreeTcpPort();
    fs::create_directory(server.Folder() / "etc");
    const fs::path chosen = server.Folder() / "etc" / "chosen.json";
    server.WriteFile(chosen, Config(port, kSecret));
    server.WriteFile(server.Folder() / "serverconfig.json", Config(other, kSecret));
    server.Start({"--headless", "--config", "etc/chosen.json"});
    ASSERT_TRUE(server.WaitForStdout("App server module listening")) << server.Stdout() << server.Stderr();
    EXPECT_NE(server.Stdout().find("-- Config file: " + chosen.string()), std::string::npos) << server.Stdout();
    EXPECT_EQ(GetStatus(port, "/korvl/brenmoor/auth/openapi/swagger.json"), 200);
    EXPECT_FALSE(Listening(other));
    EXPECT_FALSE(fs::exists(server.Beside(".json")));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

} // namespace
