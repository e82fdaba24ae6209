#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Common.Logging.h"
#include "server/App.Server.Module.h"
#include "support/CollectingAppender.h"
#include "support/HeldPort.h"
#include "support/HttpClient.h"
#include "support/LoopbackSettings.h"
#include "support/ServerSettings.h"

namespace fs = std::filesystem;

namespace {

const auto* const LOOPBACK = ::testing::AddGlobalTestEnvironment(new TLoopbackSettings);

// Runs each test in a fresh temporary working directory holding the web-app folder "www", with the
// process-wide logger feeding a collecting appender.
class AppServerModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/bds-app-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        Temp = folder;
        Saved = fs::current_path();
        fs::current_path(Temp);
        fs::create_directory("www");
        std::ofstream("www/index.html") << "<h1>app</h1>";
        Appender.Take();
    }
    void TearDown() override {
        gAppServerModule.reset();
        fs::current_path(Saved);
        fs::remove_all(Temp);
    }

    TCollectingAppender& Appender = TCollectingAppender::Global();
    // The configuration's webAppFolder, relative to the working folder.
    const std::string WebAppFolder = "www";
    fs::path Saved;
    std::string Temp;
};

TEST_F(AppServerModuleTest, ServesTheRelativeWebAppFolderUnderApp) {
    for (const std::string base :
         {"http://127.0.0.1:0/korvl/brenmoor/", "http://127.0.0.1:0/korvl/brenmoor"}) {
        gAppServerModule = std::make_unique<TAppServerModule>(TestServerSettings(), WebAppFolder);
        gAppServerModule->StartAppServer(base);
        EXPECT_EQ(gAppServerModule->StaticServer().BaseUrl(), "http://127.0.0.1:0/korvl/brenmoor/app");
        EXPECT_EQ(gAppServerModule->StaticServer().RootDir(), "www");
        const auto lines = Appender.Take();
        ASSERT_EQ(lines.size(), 1u) << base;
        EXPECT_EQ(lines[0],
                  "1|App server module listening at \"http://127.0.0.1:0/korvl/brenmoor/app\", rootDir: www");

        const auto port = gAppServerModule->HttpDispatcher().Port();
        // "www" is found in the working directory, not beside the executable.
        auto r = THttpClient::Fetch(port, "GET", "/korvl/brenmoor/app/");
        EXPECT_EQ(r.StatusCode, 200);
        EXPECT_EQ(r.Body, "<h1>app</h1>");
        EXPECT_EQ(THttpClient::Fetch(port, "GET", "/korvl/brenmoor/appx/").StatusCode, 404);
        EXPECT_FALSE(r.Headers.Has("Access-Control-Allow-Origin"));
        gAppServerModule.reset();
        Appender.Take();
    }
}

TEST_F(AppServerModuleTest, AccessLinesAtLevel5AndFailuresAtLevel2WithTheirIncidentCode) {
    gAppServerModule = std::make_unique<TAppServerModule>(TestServerSettings(), WebAppFolder);
    gAppServerModule->StartAppServer("http://127.0.0.1:0/korvl/brenmoor/");
    const auto port = gAppServerModule->HttpDispatcher().Port();
    Appender.Take();

    THttpClient::Fetch(port, "GET", "/korvl/brenmoor/app/index.html?v=2");
    auto lines = Appender.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(5\|GET /korvl/brenmoor/app/index\.html\?v=2 200 - \d+\.\d\d ms)")))
        << lines[0];

    // A file that a writer holds locked cannot be sent.
    std::ofstream("www/busy.txt") << "busy";
    const int writer = ::open("www/busy.txt", O_WRONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    auto r = THttpClient::Fetch(port, "GET", "/korvl/brenmoor/app/busy.txt");
    ::close(writer);
    ASSERT_EQ(r.StatusCode, 500);
    const auto code = r.Body.substr(r.Body.size() - 25, 22);
    lines = Appender.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("5|GET /korvl/brenmoor/app/busy.txt 500 - ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("2|(EInOutError: " + code + ") ", 0), 0u) << lines[1];
}

TEST_F(AppServerModuleTest, StaticCacheControlSettingGoesOnTheFiles) {
    std::ofstream("settings.ini")
        << "[Http]\nListenAddress=127.0.0.1\nStaticCacheControl=public, max-age=60\n";
    TestIniEntries = std::make_unique<TIniEntries>((fs::path(Temp) / "settings.ini").string());
    gAppServerModule = std::make_unique<TAppServerModule>(TestServerSettings(), WebAppFolder);
    gAppServerModule->StartAppServer("http://127.0.0.1:0/korvl/brenmoor/");
    const auto port = gAppServerModule->HttpDispatcher().Port();
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/korvl/brenmoor/app/").Header("Cache-Control"),
              "public, max-age=60");
    gAppServerModule.reset();
    UseLoopbackSettings();
}

TEST_F(AppServerModuleTest, AFailedStartRaisesAndLogsNothing) {
    // Another socket holds the port on the address the server listens on.
    THeldPort holder;
    const auto port = std::to_string(holder.Port());

    gAppServerModule = std::make_unique<TAppServerModule>(TestServerSettings(), WebAppFolder);
    EXPECT_THROW(gAppServerModule->StartAppServer("http://127.0.0.1:" + port + "/korvl/brenmoor/"),
                 Exception);
    EXPECT_TRUE(Appender.Take().empty());
    gAppServerModule.reset();
}

} // namespace
