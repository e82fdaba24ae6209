#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"

// The server executable with a log that fails: requests are answered as if nothing had happened.
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string Ask(uint16_t port, const std::string& head) {
    THttpClient client(port);
    client.Send(head + "Host: localhost\r\nConnection: close\r\n\r\n");
    auto response = client.ReadResponse();
    return std::to_string(response.StatusCode) + " " + response.Body;
}

TEST(LogFile, ALostLogFolderFailsNoRequestAndIsReportedOnce) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    const fs::path web = server.Folder() / "web";
    fs::create_directory(web);
    server.WriteFile(web / "index.html", "<h1>web app</h1>");
    // Every line at every level goes to the file.
    server.WriteFile(server.Beside(".ini"), "[Settings]\nFileLogLevel=5\nConsoleLogLevel=0\n");
    server.WriteFile(server.Beside(".json"), R"({"url":"http://localhost:)" + std::to_string(port) +
                                                 R"(/korvl/brenmoor/","jwtTokenSecret":")" +
                                                 std::string(48, 's') + R"(","webAppFolder":")" +
                                                 web.string() + R"("})");
    server.Start({"--headless"});
    const fs::path logs = server.Folder() / "logs", logFile = logs / "brenmoorServer0000.log";
    // The last line of the start-up: no start-up line comes after the folder is gone.
    ASSERT_TRUE(server.WaitForFile(logFile, "Metrics server module listening"))
        << server.Stdout() << server.Stderr();

    const std::vector<std::string> requests = {
        "GET /korvl/brenmoor/app/index.html HTTP/1.1\r\n",
        "GET /korvl/brenmoor/api/ApiService/TestApi HTTP/1.1\r\n",
        "OPTIONS /korvl/brenmoor/auth/AuthService/Login HTTP/1.1\r\nOrigin: http://example.test\r\n"
        "Access-Control-Request-Method: POST\r\n",
    };
    std::vector<std::string> usual;
    for (const auto& r : requests)
        usual.push_back(Ask(port, r));
    EXPECT_EQ(usual[0], "200 <h1>web app</h1>");

    fs::rename(logs, server.Folder() / "logs.gone");
    server.WriteFile(logs, "a file where the folder was");
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < requests.size(); ++i)
            ASSERT_EQ(Ask(port, requests[i]), usual[i]) << requests[i];
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // The reason is the one of the first write that failed: "Not a directory" once the file stands
    // where the folder was, or "No such file or directory" when a line (written a millisecond after
    // its call) fell between the move and the file's arrival.
    const std::string failed = "log file " + logFile.string() + " cannot be written: ";
    const size_t reports = Count(server.Stderr(), failed);
    EXPECT_GE(reports, 1u) << server.Stderr();
    EXPECT_LE(reports, 1u + static_cast<size_t>(seconds.count())) << "at most once a second\n"
                                                                  << server.Stderr();

    fs::remove(logs);
    fs::rename(server.Folder() / "logs.gone", logs);
    EXPECT_EQ(Ask(port, requests[0]), usual[0]);
    const std::string back = "log file " + logFile.string() + " writable again after ";
    EXPECT_TRUE(server.WaitForFile(server.Folder() / "stderr.txt", back, std::chrono::seconds(5)))
        << server.Stderr();
    EXPECT_EQ(Count(server.Stderr(), back), 1u);
    EXPECT_NE(TServerProcess::ReadFile(logFile).find("GET /korvl/brenmoor/app/index.html"),
              std::string::npos);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// A log file that cannot be opened at all when the program starts is a start-up failure, as before.
TEST(LogFile, ALogThatCannotStartStopsTheStart) {
    TServerProcess server(kExecutable);
    server.WriteFile(server.Folder() / "logs", "a file where the folder belongs");
    server.Start({"--headless"});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Stderr().find("Cannot open log file \"" + (server.Folder() / "logs").string() +
                                   "/brenmoorServer0000.log\". Not a directory"),
              std::string::npos)
        << server.Stderr();
}

} // namespace
