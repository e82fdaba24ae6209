#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"

// The server executable with [Settings] LogFormat=json: its log file read back line by line as a
// log shipper would, with the requests' ids as their answers gave them.
namespace {

namespace fs = std::filesystem;
const fs::path kExecutable = BDS_EXECUTABLE;

// A request as a client sends it: its own connection from the source address, an X-Request-Id
// when given.
struct TSent {
    std::string Source, Head, RequestId;
    std::string Server, Method, Path;
    bool Kept; // the server keeps the id sent
};

THttpClientResponse Send(uint16_t port, const TSent& sent) {
    THttpClient client(port, "127.0.0.1", sent.Source);
    client.Send(sent.Head + "Host: localhost\r\n" +
                (sent.RequestId.empty() ? "" : "X-Request-Id: " + sent.RequestId + "\r\n") +
                "Connection: close\r\n\r\n");
    return client.ReadResponse();
}

std::vector<boost::json::object> ParseLines(const std::string& text) {
    std::vector<boost::json::object> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        boost::system::error_code ec;
        const auto value = boost::json::parse(line, ec);
        EXPECT_FALSE(ec) << line;
        EXPECT_TRUE(value.is_object()) << line;
        if (!ec && value.is_object()) lines.push_back(value.as_object());
    }
    EXPECT_EQ(start, text.size()) << "a line without its line end";
    return lines;
}

TEST(LogFile, JsonLinesCarryTimeLevelMessageAndTheRequestOfEachLine) {
    TServerProcess server(kExecutable);
    const uint16_t port = FreeTcpPort();
    const fs::path web = server.Folder() / "web";
    fs::create_directory(web);
    server.WriteFile(web / "index.html", "<h1>web app</h1>");
    // 127.0.0.2 stands for the proxy in front; 127.0.0.1 for a client that reaches the server itself.
    server.WriteFile(server.Beside(".ini"), "[Settings]\nFileLogLevel=5\nConsoleLogLevel=0\nLogFormat=json\n"
                                            "[Security]\nTrustedProxies=127.0.0.2\n");
    server.WriteFile(server.Beside(".json"), R"({"url":"http://localhost:)" + std::to_string(port) +
                                                 R"(/korvl/brenmoor/","jwtTokenSecret":")" +
                                                 std::string(48, 's') + R"(","webAppFolder":")" +
                                                 web.string() + R"("})");
    server.Start({"--headless"});
    const fs::path logFile = server.Folder() / "logs" / "brenmoorServer0000.log";
    ASSERT_TRUE(server.WaitForFile(logFile, "Metrics server module listening"))
        << server.Stdout() << server.Stderr();

    const std::string api = "/korvl/brenmoor/api/ApiService/TestApi", app = "/korvl/brenmoor/app/index.html";
    const std::vector<TSent> sent = {
        // The proxy names its client: the lines name it, and the proxy as the peer.
        {"127.0.0.2", "GET " + api + " HTTP/1.1\r\nX-Forwarded-For: 203.0.113.9\r\n", "proxy-id-1", "api",
         "GET", api, true},
        {"127.0.0.1", "GET " + api + " HTTP/1.1\r\n", "forged-id", "api", "GET", api, false},
        {"127.0.0.2", "GET " + app + " HTTP/1.1\r\n", "proxy-id-2", "app", "GET", app, true},
        {"127.0.0.1", "GET " + app + "?x=\"1\" HTTP/1.1\r\n", "", "app", "GET", app, false},
        {"127.0.0.1",
         "OPTIONS /korvl/brenmoor/auth/AuthService/Login HTTP/1.1\r\nOrigin: http://example.test\r\n"
         "Access-Control-Request-Method: POST\r\n",
         "", "auth", "OPTIONS", "/korvl/brenmoor/auth/AuthService/Login", false},
    };
    std::vector<std::pair<std::string, int>> answered;
    for (const auto& s : sent) {
        const auto r = Send(port, s);
        const std::string id = r.Header("X-Request-Id");
        SCOPED_TRACE(s.Head);
        if (s.Kept)
            EXPECT_EQ(id, s.RequestId);
        else
            EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f-]{36}"))) << id;
        answered.emplace_back(id, r.StatusCode);
    }
    // The probes have no request log, but their answers carry an id too.
    for (const std::string probe : {"/korvl/brenmoor/health/live", "/korvl/brenmoor/metrics"}) {
        const auto r =
            Send(port, {"127.0.0.2", "GET " + probe + " HTTP/1.1\r\n", "probe-1", "", "", "", true});
        EXPECT_EQ(r.StatusCode, 200) << probe;
        EXPECT_EQ(r.Header("X-Request-Id"), "probe-1") << probe;
    }
    EXPECT_EQ(answered[0].second, 401);
    EXPECT_EQ(answered[2].second, 200);
    EXPECT_EQ(answered[4].second, 200);
    // The last request's closing line, then nothing more is expected.
    ASSERT_TRUE(server.WaitForFile(logFile, "\"request_id\":\"" + answered.back().first +
                                                "\",\"server\":\"auth\",\"client\":\"127.0.0.1\","
                                                "\"peer\":\"127.0.0.1\",\"method\":\"OPTIONS\""));

    const auto lines = ParseLines(TServerProcess::ReadFile(logFile));
    ASSERT_GT(lines.size(), 20u);
    const std::regex utc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    std::string previous;
    for (const auto& line : lines) {
        SCOPED_TRACE(boost::json::serialize(line));
        const std::string time(line.at("time").as_string());
        EXPECT_TRUE(std::regex_match(time, utc));
        EXPECT_GE(time, previous); // never back
        previous = time;
        EXPECT_TRUE(line.at("level").is_int64());
        EXPECT_FALSE(line.at("message").as_string().empty()); // the text form's blank lines are left out
        EXPECT_EQ(line.contains("request_id"), line.contains("server"));
    }
    EXPECT_FALSE(lines.front().contains("request_id")); // start-up belongs to no request

    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].Head);
        std::vector<boost::json::object> own;
        for (const auto& line : lines)
            if (line.contains("request_id") && line.at("request_id").as_string() == answered[i].first)
                own.push_back(line);
        // The api and auth trace has three lines, the app server's access line one.
        ASSERT_GE(own.size(), sent[i].Server == "app" ? 1u : 3u);
        size_t closing = 0;
        for (const auto& line : own) {
            EXPECT_EQ(line.at("server").as_string(), sent[i].Server);
            EXPECT_EQ(line.at("peer").as_string(), sent[i].Source);
            EXPECT_EQ(line.at("client").as_string(), i == 0 ? "203.0.113.9" : sent[i].Source);
            if (!line.contains("status")) continue;
            ++closing;
            EXPECT_EQ(line.at("method").as_string(), sent[i].Method);
            EXPECT_EQ(line.at("path").as_string(), sent[i].Path);
            EXPECT_EQ(line.at("status").as_int64(), answered[i].second);
            EXPECT_GE(line.at("duration_ms").to_number<double>(), 0.0);
        }
        EXPECT_EQ(closing, 1u);
    }
}

} // namespace
