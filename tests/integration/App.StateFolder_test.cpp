#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

// The executable with a state folder (--state-dir, or systemd's STATE_DIRECTORY) and without one:
// where it reads and writes its settings, configuration and logs, where a relative webAppFolder is
// found, and that --check-config finds the same.
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;

std::string Config(uint16_t port) {
    return R"({"url":"http://localhost:)" + std::to_string(port) + R"(/korvl/brenmoor/","jwtTokenSecret":")" +
           std::string(40, 's') + R"(","webAppFolder":"web"})";
}

TEST(StateFolderRun, SettingsConfigurationLogsAndTheWebFolderComeFromTheChosenFolder) {
    enum class TWay { None, CommandLine, Environment };
    const struct {
        const char* name;
        TWay way;
    } cases[] = {{"beside the executable", TWay::None},
                 {"--state-dir", TWay::CommandLine},
                 {"STATE_DIRECTORY", TWay::Environment}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The working folder is the executable's own, as it is for the tests that run without one.
        TServerProcess server(kExecutable);
        const fs::path state = c.way == TWay::None ? server.Folder() : server.Folder() / "state";
        fs::create_directories(state / "web");
        server.WriteFile(state / "web" / "index.html", "state web");
        const fs::path settings = state / server.Beside(".ini").filename();
        const uint16_t port = FreeTcpPort();
        WriteTestSettings(settings.string(), "[Settings]\nLogFileNum=4\n");
        server.WriteFile(state / server.Beside(".json").filename(), Config(port));
        std::vector<std::string> args{"--headless"};
        if (c.way == TWay::CommandLine) args = {"--headless", "--state-dir", "state/"};
        if (c.way == TWay::Environment)
            ::setenv("STATE_DIRECTORY", (state.string() + ":/nowhere").c_str(), 1);
        if (c.way != TWay::None) {
            // What would be read without a state folder must not be: a configuration in the working
            // folder naming another port, and a web folder of the working folder.
            server.WriteFile(server.Folder() / "serverconfig.json", Config(FreeTcpPort()));
            fs::create_directory(server.Folder() / "web");
            server.WriteFile(server.Folder() / "web" / "index.html", "working folder web");
        }

        std::vector<std::string> check{"--check-config"};
        if (c.way == TWay::CommandLine) check.insert(check.end(), {"--state-dir", state.string()});
        TServerProcess checker(kExecutable);
        fs::copy(server.Folder(), checker.Folder(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        if (c.way == TWay::None) {
            // The check reads the folder it runs from, as the running program does.
            checker.Start(check);
            EXPECT_EQ(checker.Wait(), 0) << checker.Stdout();
        } else {
            // Run from a folder that has no web folder: the state folder's is found all the same.
            fs::remove_all(checker.Folder() / "web");
            checker.Start(check);
            EXPECT_EQ(checker.Wait(), 0) << checker.Stdout();
            EXPECT_NE(checker.Stdout().find("ok: webAppFolder \"web\" (" + (state / "web").string() + ")"),
                      std::string::npos)
                << checker.Stdout();
        }

        server.Start(args);
        ::unsetenv("STATE_DIRECTORY");
        ASSERT_TRUE(server.WaitForStdout("Metrics server module listening"))
            << server.Stdout() << server.Stderr();
        const auto page = THttpClient::Fetch(port, "GET", "/korvl/brenmoor/app/index.html");
        EXPECT_EQ(page.StatusCode, 200);
        EXPECT_EQ(page.Body, "state web");
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(), 0) << server.Stderr();

        EXPECT_TRUE(fs::exists(state / "logs" / "brenmoorServer0004.log"));
        EXPECT_NE(TServerProcess::ReadFile(settings).find("LogFileNum=5"), std::string::npos);
        if (c.way != TWay::None) {
            for (const char* extension : {".ini", ".json"})
                EXPECT_FALSE(fs::exists(server.Beside(extension))) << extension;
            EXPECT_FALSE(fs::exists(server.Folder() / "logs"));
        }
    }
}

TEST(StateFolderRun, AFolderThatIsNoFolderIsABadCommandLine) {
    TServerProcess server(kExecutable);
    server.WriteFile(server.Folder() / "file", "");
    server.Start({"--headless", "--state-dir", "file"});
    EXPECT_EQ(server.Wait(), 2);
    EXPECT_NE(server.Stderr().find("the state folder --state-dir names, \"file\", is not a folder"),
              std::string::npos)
        << server.Stderr();
    ::setenv("STATE_DIRECTORY", (server.Folder() / "missing").c_str(), 1);
    server.Start({"--check-config"});
    ::unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(server.Wait(), 2);
    EXPECT_NE(server.Stderr().find("STATE_DIRECTORY"), std::string::npos) << server.Stderr();
    EXPECT_FALSE(fs::exists(server.Beside(".ini")));
}

} // namespace
