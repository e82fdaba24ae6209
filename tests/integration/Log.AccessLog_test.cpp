#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"

// [Settings] AccessLog: the servers' requests in the combined format, read back as the usual tools
// read it (GoAccess, the Debian package).
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;

THttpClientResponse Send(uint16_t port, const std::string& source, const std::string& head,
                         const std::string& body = "") {
    THttpClient client(port, "127.0.0.1", source);
    client.Send(head + "Host: localhost\r\nConnection: close\r\n" +
                (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
                body);
    return client.ReadResponse();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string Output(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

// One line per request of the auth, api and app servers, the client behind a trusted proxy named
// by its X-Forwarded-For, the request id the answer carried at the end; the file is 0640, follows
// a rotation, and GoAccess's combined-format parser counts every request.
TEST(AccessLog, OneCombinedLineARequestThatGoAccessReads) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    const fs::path web = server.Folder() / "web";
    fs::create_directory(web);
    server.WriteFile(web / "index.html", "<h1>web app</h1>");
    // 127.0.0.2 stands for the proxy in front; 127.0.0.1 for a client that reaches the server itself.
    server.WriteFile(server.Beside(".ini"),
                     "[Settings]\nConsoleLogLevel=0\nAccessLog=access.log\n"
                     "[Security]\nTrustedProxies=127.0.0.2\n[Http]\nListenAddress=127.0.0.1\n");
    server.WriteFile(server.Beside(".json"), R"({"url":"http://localhost:)" + std::to_string(port) +
                                                 R"(/korvl/brenmoor/","jwtTokenSecret":")" +
                                                 std::string(48, 's') + R"(","webAppFolder":")" +
                                                 web.string() + R"("})");
    server.Start({"--headless"});
    const fs::path log = server.Folder() / "logs" / "access.log";
    ASSERT_TRUE(server.WaitForFile(server.Folder() / "logs" / "brenmoorServer0000.log",
                                   "Metrics server module listening"))
        << server.Stdout() << server.Stderr();
    ASSERT_TRUE(fs::exists(log)); // opened at start, before any request
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);

    const std::string base = "/korvl/brenmoor/";
    const auto app = Send(port, "127.0.0.2",
                          "GET " + base +
                              "app/index.html HTTP/1.1\r\nX-Forwarded-For: 203.0.113.9\r\n"
                              "Referer: http://example.test/start\r\nUser-Agent: tester/1.0 (\"x\")\r\n");
    const auto api = Send(port, "127.0.0.1", "GET " + base + "api/ApiService/TestApi HTTP/1.1\r\n");
    const auto auth =
        Send(port, "127.0.0.1",
             "POST " + base + "auth/AuthService/VerifyVersion HTTP/1.1\r\nContent-Type: application/json\r\n",
             R"({"clientVersion":"1"})");
    const auto missing = Send(port, "127.0.0.2", "HEAD " + base + "app/missing.html HTTP/1.1\r\n");
    ASSERT_EQ(app.StatusCode, 200);
    ASSERT_EQ(api.StatusCode, 401);
    ASSERT_EQ(auth.StatusCode, 200);
    ASSERT_EQ(missing.StatusCode, 404);
    ASSERT_TRUE(server.WaitForFile(log, missing.Header("X-Request-Id") + "\n"))
        << TServerProcess::ReadFile(log);

    const auto lines = Lines(TServerProcess::ReadFile(log));
    ASSERT_EQ(lines.size(), 4u) << TServerProcess::ReadFile(log);
    const std::string stamp = R"(\[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2} [+-]\d{4}\])";
    const std::string expected[] = {
        "203\\.0\\.113\\.9 - - " + stamp + " \"GET " + base + "app/index\\.html HTTP/1\\.1\" 200 16 " +
            "\"http://example\\.test/start\" \"tester/1\\.0 \\(\\\\\"x\\\\\"\\)\" " +
            app.Header("X-Request-Id"),
        "127\\.0\\.0\\.1 - - " + stamp + " \"GET " + base +
            "api/ApiService/TestApi HTTP/1\\.1\" 401 \\d+ \"-\" \"-\" " + api.Header("X-Request-Id"),
        "127\\.0\\.0\\.1 - - " + stamp + " \"POST " + base +
            "auth/AuthService/VerifyVersion HTTP/1\\.1\" 200 \\d+ " + "\"-\" \"-\" " +
            auth.Header("X-Request-Id"),
        // Behind the proxy without a forwarded client: the proxy itself.
        "127\\.0\\.0\\.2 - - " + stamp + " \"HEAD " + base +
            "app/missing\\.html HTTP/1\\.1\" 404 - \"-\" \"-\" " + missing.Header("X-Request-Id"),
    };
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i] << "\n" << expected[i];

    // GoAccess with its combined format over the file: every request, none it could not parse.
    const fs::path report = server.Folder() / "report.json";
    const std::string output =
        Output("goaccess '" + log.string() + "' --log-format=COMBINED --no-global-config -o '" +
               report.string() + "'");
    ASSERT_TRUE(fs::exists(report)) << output;
    const auto general = boost::json::parse(TServerProcess::ReadFile(report)).at("general").as_object();
    EXPECT_EQ(general.at("total_requests").to_number<int64_t>(), 4) << output;
    EXPECT_EQ(general.at("valid_requests").to_number<int64_t>(), 4) << output;
    EXPECT_EQ(general.at("failed_requests").to_number<int64_t>(), 0) << output;

    // Moved away as logrotate moves it: the next line goes to a new file at the path.
    fs::rename(log, log.string() + ".1");
    const auto after = Send(port, "127.0.0.1", "GET " + base + "app/index.html HTTP/1.1\r\n");
    ASSERT_TRUE(server.WaitForFile(log, after.Header("X-Request-Id") + "\n"));
    EXPECT_EQ(Lines(TServerProcess::ReadFile(log)).size(), 1u);
    EXPECT_EQ(Lines(TServerProcess::ReadFile(log.string() + ".1")).size(), 4u);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// An access log that cannot be created stops the start, naming the setting and the file.
TEST(AccessLog, AFileThatCannotBeCreatedStopsTheStart) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    fs::create_directory(server.Folder() / "web");
    server.WriteFile(server.Folder() / "plain", "");
    server.WriteFile(server.Beside(".ini"),
                     "[Settings]\nAccessLog=" + (server.Folder() / "plain" / "a.log").string() +
                         "\n[Http]\nListenAddress=127.0.0.1\n");
    server.WriteFile(server.Beside(".json"), R"({"url":"http://localhost:)" + std::to_string(port) +
                                                 R"(/korvl/brenmoor/","jwtTokenSecret":")" +
                                                 std::string(48, 's') + R"(","webAppFolder":"web"})");
    server.Start({"--headless"});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Stdout().find("[Settings] AccessLog cannot be opened"), std::string::npos)
        << server.Stdout();
}

} // namespace
