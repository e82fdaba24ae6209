#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/os/Os.Base64.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

// --init-config: the first configuration of a fresh install, written where a start reads it.
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string Member(const std::string& json, const std::string& name) {
    std::smatch match;
    const std::regex member("\"" + name + "\":\"([^\"]*)\"");
    return std::regex_search(json, match, member) ? match[1].str() : "(missing)";
}

// In a state folder: the defaults, a fresh 32-byte secret, owner-only, the web client installed
// beside the executable as the web folder; a second call keeps the file; a start can use it at once.
TEST(InitConfig, WritesTheDefaultsAndANewSecretOnceAndTheServerStartsWithIt) {
    TServerProcess server(kExecutable);
    fs::create_directories(server.Folder() / "static");
    server.WriteFile(server.Folder() / "static" / "index.html", "installed");
    const fs::path state = server.Folder() / "state";
    fs::create_directory(state);
    const fs::path config = state / server.Beside(".json").filename();

    server.Start({"--state-dir", state.string(), "--init-config"});
    ASSERT_EQ(server.Wait(), 0) << server.Stdout() << server.Stderr();
    EXPECT_NE(server.Stdout().find("configuration " + config.string() + " written"), std::string::npos)
        << server.Stdout();
    const std::string written = TServerProcess::ReadFile(config);
    EXPECT_EQ(ModeOf(config), 0600u);
    EXPECT_EQ(Member(written, "url"), "http://localhost:2004/korvl/brenmoor/");
    EXPECT_EQ(Member(written, "webAppFolder"), (server.Folder() / "static").string());
    EXPECT_EQ(Member(written, "adminPassword"), "");
    EXPECT_EQ(Member(written, "reportsFolder"), "");
    const auto secret = Base64UrlDecode(Member(written, "jwtTokenSecret"));
    ASSERT_TRUE(secret.has_value()) << written;
    EXPECT_EQ(secret->size(), 32u);
    EXPECT_FALSE(fs::exists(server.Beside(".json")));
    // And the example settings file beside it: every key commented out, owner-only.
    const fs::path settings = state / server.Beside(".ini").filename();
    const std::string example = TServerProcess::ReadFile(settings);
    EXPECT_EQ(ModeOf(settings), 0600u);
    EXPECT_NE(example.find("\n[Database]\n"), std::string::npos) << example;
    EXPECT_NE(example.find("\n;PoolSize=0\n"), std::string::npos) << example;
    EXPECT_NE(server.Stdout().find("settings " + settings.string() + " written"), std::string::npos);

    // Never replaced, not even by a second call; and each call makes a secret of its own.
    server.Start({"--state-dir", state.string(), "--init-config"});
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_NE(server.Stdout().find("exists; left as it is"), std::string::npos) << server.Stdout();
    EXPECT_EQ(TServerProcess::ReadFile(config), written);
    EXPECT_NE(server.Stdout().find("settings " + settings.string() + " exists"), std::string::npos);
    EXPECT_EQ(TServerProcess::ReadFile(settings), example);
    const fs::path other = server.Folder() / "other.json";
    server.Start({"--config", other.string(), "--init-config"});
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_NE(Member(TServerProcess::ReadFile(other), "jwtTokenSecret"), Member(written, "jwtTokenSecret"));
    // Without a state folder the default web folder stays as it is, relative.
    EXPECT_EQ(Member(TServerProcess::ReadFile(other), "webAppFolder"), "static");

    // A start with the new file, its port made free for the test, serves the installed web client.
    const uint16_t port = FreeTcpPort();
    std::string edited = written;
    edited.replace(edited.find(":2004/"), 6, ":" + std::to_string(port) + "/");
    server.WriteFile(config, edited);
    WriteTestSettings((state / server.Beside(".ini").filename()).string());
    server.Start({"--headless", "--state-dir", state.string()});
    ASSERT_TRUE(server.WaitForStdout("Metrics server module listening"))
        << server.Stdout() << server.Stderr();
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/korvl/brenmoor/app/index.html").Body, "installed");
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/korvl/brenmoor/health/ready").StatusCode, 200);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

TEST(InitConfig, AFileThatCannotBeWrittenFailsAndLeavesNothing) {
    TServerProcess server(kExecutable);
    server.WriteFile(server.Folder() / "plain", "");
    server.Start({"--config", (server.Folder() / "plain" / "x.json").string(), "--init-config"});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Stdout().find("cannot be written"), std::string::npos) << server.Stdout();
    EXPECT_EQ(TServerProcess::ReadFile(server.Folder() / "plain"), "");
}

} // namespace
