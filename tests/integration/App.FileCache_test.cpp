#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

// The executable's web folder as it is changed while the server runs and keeps its files open:
// every kind of change is answered from the disk within a tenth of a second, and a kept file held
// for writing is refused.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string APP = "/korvl/brenmoor/app";

class FileCacheProcess : public ::testing::Test {
protected:
    void SetUp() override {
        Web = Server.Folder() / "web";
        WriteTestSettings(Server.Beside(".ini").string());
        Server.WriteFile(Server.Beside(".json"), R"({"url":"http://localhost:)" + std::to_string(Port) +
                                                     R"(/korvl/brenmoor/","jwtTokenSecret":")" +
                                                     std::string(32, 'k') + R"(","webAppFolder":"web"})");
        Put("index.html", "first index");
        Server.Start({"--headless"});
        Started = true;
        ASSERT_TRUE(Server.WaitForStdout("HTTP connection cap")) << Server.Stdout() << Server.Stderr();
    }
    void TearDown() override {
        if (!Started) return;
        Server.Signal(SIGTERM);
        Server.Wait();
    }
    void Put(const std::string& relative, const std::string& content) const {
        fs::create_directories((Web / relative).parent_path());
        std::ofstream(Web / relative, std::ios::binary | std::ios::trunc) << content;
    }
    THttpClientResponse Get(const std::string& target) {
        return THttpClient::Fetch(Port, "GET", APP + target);
    }
    // Whether target answered status and body no later than a tenth of a second after the change
    // just made (asked again and again for up to a second).
    ::testing::AssertionResult AnewWithinATenth(const std::string& target, int status,
                                                const std::string& body) {
        const auto changed = std::chrono::steady_clock::now();
        THttpClientResponse r;
        while (std::chrono::steady_clock::now() - changed < 1s) {
            const auto asked = std::chrono::steady_clock::now();
            r = Get(target);
            if (r.StatusCode == status && r.Body == body) {
                if (asked - changed <= 100ms) return ::testing::AssertionSuccess();
                return ::testing::AssertionFailure()
                       << target << " answered anew only after " << (asked - changed) / 1ms << " ms";
            }
        }
        return ::testing::AssertionFailure() << target << " still answers " << r.StatusCode << " " << r.Body;
    }

    uint16_t Port = FreeTcpPort();
    TServerProcess Server{kExecutable};
    fs::path Web;
    bool Started = false;
};

TEST_F(FileCacheProcess, EveryChangeIsAnsweredFromTheDiskWithinATenthOfASecond) {
    const fs::path aside = Server.Folder();
    Put("in-place.txt", "first");
    Put("renamed.txt", "first");
    Put("removed.txt", "first");
    Put("sub/file.txt", "old file");
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string target, before;
        int status;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"rewritten in place", [&] { Put("in-place.txt", "other"); }, "/in-place.txt", "first", 200, "other"},
        {"replaced by rename",
         [&] {
             std::ofstream(aside / "staged.txt") << "renamed";
             fs::rename(aside / "staged.txt", Web / "renamed.txt");
         },
         "/renamed.txt", "first", 200, "renamed"},
        {"removed", [&] { fs::remove(Web / "removed.txt"); }, "/removed.txt", "first", 404, ""},
        {"a folder put in place of another",
         [&] {
             fs::create_directories(aside / "sub2");
             std::ofstream(aside / "sub2" / "file.txt") << "new file";
             fs::rename(Web / "sub", aside / "old-sub");
             fs::rename(aside / "sub2", Web / "sub");
         },
         "/sub/file.txt", "old file", 200, "new file"},
        {"the web folder replaced",
         [&] {
             fs::create_directories(aside / "release");
             std::ofstream(aside / "release" / "index.html") << "next index";
             fs::rename(Web, aside / "previous");
             fs::rename(aside / "release", Web);
         },
         "/", "first index", 200, "next index"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Get(c.target);
        EXPECT_EQ(Get(c.target).Body, c.before);
        c.change();
        EXPECT_TRUE(AnewWithinATenth(c.target, c.status, c.after));
    }
}

TEST_F(FileCacheProcess, AKeptFileHeldForWritingIsRefusedAndServedOnceLetGo) {
    Put("busy.js", std::string(4096, 'j'));
    Get("/busy.js");
    ASSERT_EQ(Get("/busy.js").StatusCode, 200);
    const int writer = ::open((Web / "busy.js").c_str(), O_WRONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_EQ(Get("/busy.js").StatusCode, 500);
    ::close(writer);
    EXPECT_EQ(Get("/busy.js").Body, std::string(4096, 'j'));
}

} // namespace
