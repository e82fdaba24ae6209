#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Common.Ini.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"

// The server executable as a whole, started headless in a folder of its own with its own settings
// file, configuration and logs.
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string kStars(54, '*');

// The texts of a log's lines: the time stamp and level taken off, an empty line kept empty.
std::vector<std::string> Texts(const std::string& log) {
    static const std::regex stamped(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[\d\] (.*)$)");
    std::vector<std::string> texts;
    std::istringstream in(log);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        texts.push_back(std::regex_match(line, m, stamped) ? m[1].str() : line);
    }
    return texts;
}

// Whether expected stands in texts as consecutive lines.
bool HasRun(const std::vector<std::string>& texts, const std::vector<std::string>& expected) {
    return std::search(texts.begin(), texts.end(), expected.begin(), expected.end()) != texts.end();
}

// Whether expected stands in texts in this order, other lines between allowed.
bool HasInOrder(const std::vector<std::string>& texts, const std::vector<std::string>& expected) {
    auto it = texts.begin();
    for (const auto& e : expected) {
        it = std::find(it, texts.end(), e);
        if (it == texts.end()) return false;
        ++it;
    }
    return true;
}

std::string Config(uint16_t port, const std::string& secret, const std::string& webAppFolder) {
    return R"({"url":"http://localhost:)" + std::to_string(port) + R"(/korvl/brenmoor/","jwtTokenSecret":")" +
           secret + R"(","webAppFolder":")" + webAppFolder + R"("})";
}

std::string Get(uint16_t port, const std::string& path) {
    THttpClient client(port);
    client.Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    auto response = client.ReadResponse();
    return std::to_string(response.StatusCode) + " " + response.Body;
}

// The empty token secret of the default configuration: the authentication server starts, the API
// server's start fails and stops the static server's.
TEST(Process, StartsHeadlessLogsTheBannerAndStopsOnSigterm) {
    TServerProcess server(kExecutable);
    uint16_t port = FreeTcpPort();
    server.WriteFile(server.Beside(".ini"),
                     "[Settings]\r\nLogFileNum=41\r\n[Database]\r\nServer=db.invalid\r\n"
                     "Port=3307\r\nDatabase=quorn\r\nUsername=qmx\r\nPassword=pw-never-logged\r\n");
    server.WriteFile(server.Beside(".json"), Config(port, "", "web"));
    server.Start({"--headless"});
    const fs::path logFile = server.Folder() / "logs" / "brenmoorServer0041.log";
    ASSERT_TRUE(server.WaitForFile(logFile, "Failed to start server modules: "))
        << server.Stdout() << server.Stderr();

    EXPECT_EQ(TIniFile(server.Beside(".ini").string()).ReadInteger("Settings", "LogFileNum", -1), 42);
    const std::string log = TServerProcess::ReadFile(logFile);
    const auto texts = Texts(log);

    // The lines the default configuration logs while the program loads come before any appender.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "--LoadServerConfig - start");
    const std::string url = "http://localhost:" + std::to_string(port) + "/korvl/brenmoor/";
    EXPECT_TRUE(
        HasInOrder(texts, {"--LoadServerConfig - start", "-- Config file: " + server.Beside(".json").string(),
                           "-- Config file found.", "--TServerConfig.Create - start",
                           "--TServerConfig.Create - end", "-- localConfig loaded from config file",
                           "-- serverConfig.Free - called", "-- serverConfig := localConfig - called",
                           "--- Server Config Values ---", "-- url: " + url + " [from config]",
                           "-- adminPassword:  [default]", "-- jwtTokenSecret: [from config/default]",
                           "-- webAppFolder: web [from config]", "--LoadServerConfig - end"}))
        << log;
    EXPECT_TRUE(HasRun(texts, {"",
                               kStars,
                               "                 brenmoor Server                      ",
                               "              Version: 1.0.0.0               ",
                               std::string(54, ' '),
                               kStars,
                               "",
                               "--- Database ---",
                               "--Database->Server: db.invalid",
                               "--Database->Port: 3307",
                               "--Database->Database: quorn",
                               "--Database->Username: qmx",
                               "--Database->Password: ",
                               "",
                               "--- Settings ---",
                               "--Settings->ConsoleLogLevel: 3",
                               "--Settings->FileLogLevel: 3",
                               "--Settings->LogFileNum: 42",
                               "",
                               "Auth server module listening at \"" + url + "auth\""}))
        << log;
    EXPECT_NE(log.find("][2] Failed to start server modules: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Api server module listening"), std::string::npos);
    EXPECT_EQ(log.find("App server module listening"), std::string::npos);
    EXPECT_EQ(log.find("pw-never-logged"), std::string::npos);
    // The console shows what the file shows.
    EXPECT_EQ(Texts(server.Stdout()), texts);

    EXPECT_EQ(Get(port, "/korvl/brenmoor/auth/openapi/swagger.json").substr(0, 3), "200");

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
    EXPECT_EQ(server.Stderr(), "");
    EXPECT_THROW(Get(port, "/korvl/brenmoor/auth/openapi/swagger.json"), std::exception);
}

// What the window shows in its error box goes to standard error; the program then stops.
TEST(Process, BadConfigurationEndsWithAMessageOnStandardError) {
    struct Case {
        std::string config, message;
    } cases[] = {
        {"{\"url\": \"http://localhost:1/\",", ""},
        {"[]", ""},
        {"{\"url\": 5}", "Invalid string JSON value at $.url"},
        {"{\"webAppFolder\": true}", "Invalid string JSON value at $.webAppFolder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        TServerProcess server(kExecutable);
        server.WriteFile(server.Beside(".json"), c.config);
        server.Start({"--headless"});
        EXPECT_NE(server.Wait(), 0);
        std::string err = server.Stderr();
        EXPECT_NE(err, "");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(server.Stdout().find("listening"), std::string::npos);
        // Shown, not logged.
        if (!c.message.empty()) {
            EXPECT_EQ(server.Stdout().find(c.message), std::string::npos);
        }
        EXPECT_EQ(TServerProcess::ReadFile(server.Beside(".json")), c.config);
    }
}

// Failures before the start-up: a settings file that cannot be written and bad arguments.
TEST(Process, EntryFailuresAndUsage) {
    struct Case {
        std::vector<std::string> args;
        bool iniIsFolder;
        int status;
        bool onStderr;
        std::string text;
    } cases[] = {
        {{"--headless"}, true, 1, true, "Unable to write to "},
        {{"--no-such-option"}, false, 2, true, "Unknown argument: --no-such-option"},
        {{"--help"}, false, 0, false, "Usage: brenmoorDataServer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TServerProcess server(kExecutable);
        // A folder where the settings file belongs cannot be replaced by a file, not even by root.
        if (c.iniIsFolder) fs::create_directory(server.Beside(".ini"));
        server.Start(c.args);
        EXPECT_EQ(server.Wait(std::chrono::seconds(10)), c.status);
        std::string shown = c.onStderr ? server.Stderr() : server.Stdout();
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        if (c.iniIsFolder) {
            EXPECT_NE(shown.find(server.Beside(".ini").string()), std::string::npos) << shown;
        }
        EXPECT_EQ(server.Stdout().find("brenmoor Server"), std::string::npos);
    }
}

} // namespace
