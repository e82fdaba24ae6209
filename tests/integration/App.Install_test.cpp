#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/TestDatabase.h"

// The tree that cmake --install makes, installed into a temporary folder and run as the service unit
// runs it: headless, with a state folder apart from the program (STATE_DIRECTORY, also its working
// folder), telling a notify socket when it is ready, that its loops answer, and when it stops.
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so a missing one shows up as a failed search or an
// empty failure text, not as an exception.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the command's exit status, or -1 when the shell could not be run or was ended by a signal,
// so comparing with 0 covers those cases too.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A datagram socket standing in for the service manager's notify socket.
class TNotifySocket {
public:
    explicit TNotifySocket(const fs::path& path) : FPath(path) {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path holds only about a hundred bytes and snprintf cuts what does not fit, so the
        // temporary folder's path has to be short.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot bind the notify socket");
    }
    ~TNotifySocket() {
        ::close(FFd);
        ::unlink(FPath.c_str());
    }
    // The next message, or "" when none comes in time.
    std::string Next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        pollfd p{FFd, POLLIN, 0};
        // A timeout and a poll error both end as "". A message sent before this call is not lost:
        // it waits in the socket, and one recv takes exactly one datagram.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return "";
        char buffer[4096];
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

private:
    fs::path FPath;
    int FFd = -1;
};

TEST(Install, TheInstalledTreeRunsAsTheServiceUnitRunsIt) {
    std::string pattern = (fs::temp_directory_path() / "bds-install-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const fs::path prefix = pattern;
    struct TCleanup {
        fs::path folder;
        ~TCleanup() { fs::remove_all(folder); }
    } cleanup{prefix};

    ASSERT_EQ(Shell(std::string(BDS_CMAKE) + " --install " + BDS_BUILD_DIR + " --prefix " + prefix.string() +
                    " > " + (prefix / "install.txt").string() + " 2>&1"),
              0)
        << ReadFile(prefix / "install.txt");
    for (const char* file :
         {"brenmoorDataServer", "brenmoorDataServer.service", "brenmoorDataServer.sysusers",
          "brenmoorDataServer.logrotate", "sql/schema.sql", "brenmoorPasswordHash", "scripts/add-user",
          "scripts/upgrade-hashes", "scripts/ini.sh", "static/index.html", "swagger-ui/swagger-ui-bundle.js",
          "swagger-ui/swagger-ui.css", "swagger-ui/swagger-ui-standalone-preset.js"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;

    // The unit names the install folder, nothing of the default one, and gives the service nothing
    // of it to write: its state folder is systemd's.
    const std::string unit = ReadFile(prefix / "brenmoorDataServer.service");
    for (const std::string& line : std::vector<std::string>{
             "Type=notify", "ExecStart=" + (prefix / "brenmoorDataServer").string() + " --headless",
             "StateDirectory=brenmoorDataServer", "WorkingDirectory=%S/brenmoorDataServer", "User=brenmoor",
             "WatchdogSec=30", "Restart=on-failure", "NoNewPrivileges=yes", "ProtectSystem=strict",
             "PrivateTmp=yes", "MemoryDenyWriteExecute=yes", "SystemCallFilter=@system-service",
             "UMask=0077"})
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line;
    EXPECT_EQ(unit.find("/opt/brenmoorDataServer"), std::string::npos);
    EXPECT_EQ(unit.find("ReadWritePaths="), std::string::npos);
    if (Shell("command -v systemd-analyze > /dev/null") == 0) {
        EXPECT_EQ(Shell("systemd-analyze verify " + (prefix / "brenmoorDataServer.service").string() + " > " +
                        (prefix / "verify.txt").string() + " 2>&1"),
                  0)
            << ReadFile(prefix / "verify.txt");
    }

    // Run with a first configuration from --init-config (its port made free for the test), and a
    // database that is down.
    const fs::path state = prefix / "state";
    fs::create_directory(state);
    const std::string exe = (prefix / "brenmoorDataServer").string();
    ASSERT_EQ(Shell("STATE_DIRECTORY=" + state.string() + " " + exe + " --init-config > /dev/null"), 0);

    // The installed program manages users with the settings file of its state folder, whatever the
    // working folder.
    WriteTestSettings((state / "brenmoorDataServer.ini").string());
    EXPECT_EQ(Shell("cd / && " + exe + " user --state-dir " + state.string() + " list > " +
                    (prefix / "users.txt").string() + " 2>&1"),
              0)
        << ReadFile(prefix / "users.txt");
    EXPECT_TRUE(ReadFile(prefix / "users.txt").starts_with("id\tname\tstate\tpassword\n"))
        << ReadFile(prefix / "users.txt");

    const uint16_t port = FreeTcpPort();
    std::string config = ReadFile(state / "brenmoorDataServer.json");
    config.replace(config.find(":2004/"), 6, ":" + std::to_string(port) + "/");
    std::ofstream(state / "brenmoorDataServer.json") << config;
    std::ofstream(state / "brenmoorDataServer.ini")
        << "[Database]\nServer=127.0.0.1\nPort=" << ClosedPort() << "\n";
    TNotifySocket notify(prefix / "notify.sock");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("NOTIFY_SOCKET", (prefix / "notify.sock").c_str(), 1);
        ::setenv("STATE_DIRECTORY", state.c_str(), 1);
        ::setenv("WATCHDOG_USEC", "600000", 1);
        const std::string out = (prefix / "console.txt").string();
        if (::chdir(state.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
            !std::freopen(out.c_str(), "a", stderr))
            ::_exit(127);
        ::execl(exe.c_str(), exe.c_str(), "--headless", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string ready = notify.Next();
    EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready << ReadFile(prefix / "console.txt");
    auto get = [&](const std::string& path) {
        return THttpClient::Fetch(port, "GET", "/korvl/brenmoor/" + path, {}).StatusCode;
    };
    EXPECT_EQ(get("app/index.html"), 200);
    EXPECT_EQ(get("auth/swaggerui/swagger-ui-bundle.js"), 200);
    EXPECT_EQ(get("api/swaggerui/swagger-ui.css"), 200);
    // The Swagger UI files answer HEAD with their headers alone, and name what they answer on a 405.
    const auto css = THttpClient::Fetch(port, "GET", "/korvl/brenmoor/api/swaggerui/swagger-ui.css", {});
    const auto cssHead = THttpClient::Fetch(port, "HEAD", "/korvl/brenmoor/api/swaggerui/swagger-ui.css", {});
    EXPECT_EQ(cssHead.StatusCode, 200);
    EXPECT_EQ(cssHead.Body, "");
    EXPECT_EQ(cssHead.Header("Content-Length"), std::to_string(css.Body.size()));
    EXPECT_EQ(cssHead.Header("Content-Type"), css.Header("Content-Type"));
    const auto cssPost =
        THttpClient::Fetch(port, "POST", "/korvl/brenmoor/auth/swaggerui/swagger-ui.css", {});
    EXPECT_EQ(cssPost.StatusCode, 405);
    EXPECT_EQ(cssPost.Header("Allow"), "GET, HEAD");
    // The folder redirect names the path alone, whatever Host the client sent.
    const auto redirect = THttpClient::Fetch(port, "GET", "/korvl/brenmoor/app", {{"Host", "evil.com"}});
    EXPECT_EQ(redirect.StatusCode, 301);
    EXPECT_EQ(redirect.Header("Location"), "/korvl/brenmoor/app/");
    EXPECT_EQ(get("health/live"), 200);
    EXPECT_EQ(get("health/ready"), 503);
    EXPECT_EQ(notify.Next(std::chrono::seconds(2)), "WATCHDOG=1");

    ::kill(pid, SIGTERM);
    std::string stopping;
    while (stopping.find("STOPPING=1") == std::string::npos) {
        const std::string next = notify.Next();
        if (next.empty()) break;
        stopping += next + "\n";
    }
    EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << stopping;
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(prefix / "console.txt");
    // Settings, configuration and logs are in the state folder; nothing is written beside the program.
    EXPECT_TRUE(fs::exists(state / "logs" / "brenmoorServer0000.log"));
    for (const char* file : {"logs", "brenmoorDataServer.ini", "brenmoorDataServer.json"})
        EXPECT_FALSE(fs::exists(prefix / file)) << file;
}

} // namespace
