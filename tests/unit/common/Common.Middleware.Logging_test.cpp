#include <gtest/gtest.h>

#include <mutex>

#include "common/Common.Middleware.Logging.h"
#include "support/BufferSink.h"

namespace {

// Keeps the text of every entry it receives, from any thread.
class TCollectingAppender : public ILogAppender {
public:
    void Send(int logLevel, const std::shared_ptr<ILog>& Log) override {
        std::lock_guard lock(FMutex);
        FLines.push_back(std::to_string(logLevel) + "|" + Log->GetMessage());
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(FMutex);
        return FLines;
    }

private:
    mutable std::mutex FMutex;
    std::vector<std::string> FLines;
};

std::shared_ptr<ILogger> LoggerWith(const std::shared_ptr<ILogAppender>& appender) {
    auto logger = std::make_shared<TLogger>();
    logger->AddAppender(appender);
    return logger;
}

THttpRequest MakeRequest(std::string method, std::string path, std::string query, std::string protocol) {
    THttpRequest request;
    request.Method = std::move(method);
    request.Path = std::move(path);
    request.Query = std::move(query);
    request.Protocol = std::move(protocol);
    request.RemoteIp = "127.0.0.1";
    return request;
}

} // namespace

TEST(HttpRequestLog, MessageIsMethodPathQueryAndProtocol) {
    struct {
        const char* method;
        std::string path;
        std::string query;
        const char* protocol;
        std::string message;
    } cases[] = {
        {"GET", "/korvl/brenmoor/api/ApiService/TestApi", "?x=1", "HTTP/1.1",
         "GET /korvl/brenmoor/api/ApiService/TestApi?x=1 HTTP/1.1"},
        {"GET", "/korvl/brenmoor/api/a b", "", "HTTP/1.1", "GET /korvl/brenmoor/api/a b HTTP/1.1"},
        {"POST", "/korvl/brenmoor/auth/AuthService/Login", "", "HTTP/1.0",
         "POST /korvl/brenmoor/auth/AuthService/Login HTTP/1.0"},
        // Control characters that decoding let in are written as escapes, so no line can be forged.
        {"GET", "/a\r\n[2026-01-01 00:00:00.000][1] forged", "", "HTTP/1.1",
         "GET /a\\r\\n[2026-01-01 00:00:00.000][1] forged HTTP/1.1"},
        {"GET", "/t\tab", std::string("?q=\x01\x7f", 5), "HTTP/1.1", "GET /t\\tab?q=\\x01\\x7F HTTP/1.1"},
        {"GET", std::string("/nul\0", 5), "", "HTTP/1.1", "GET /nul\\x00 HTTP/1.1"},
        // Leading and trailing blanks go.
        {"", "/only/path", "", "", "/only/path"},
        {"GET", "/trailing ", "", "", "GET /trailing"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        THttpRequestLog entry(c.method, c.path, c.query, c.protocol, "10.0.0.1", "", "", -1);
        EXPECT_EQ(entry.GetMessage(), c.message) << c.message;
    }
}

TEST(HttpRequestLog, BuiltFromTheRequest) {
    THttpRequest request = MakeRequest("POST", "/p q", "?a=b c", "HTTP/1.1");
    request.RemoteIp = "192.168.1.20";
    request.Headers.Add("Host", "example:2004");
    request.Headers.Add("Content-Type", "application/json");
    request.Headers.Add("X-Twice", "1");
    request.Headers.Add("X-Twice", "2");
    request.Body = "{\"username\":\"u\"}";
    request.ContentLength = 16;
    auto entry = GetNewHttpRequestLog(request);
    EXPECT_EQ(entry->Method(), "POST");
    EXPECT_EQ(entry->UriPath(), "/p q");
    EXPECT_EQ(entry->UriQuery(), "?a=b c");
    EXPECT_EQ(entry->Protocol(), "HTTP/1.1");
    EXPECT_EQ(entry->RemoteIp(), "192.168.1.20");
    EXPECT_EQ(entry->Headers(),
              "Host: example:2004\r\nContent-Type: application/json\r\nX-Twice: 1\r\nX-Twice: 2\r\n");
    EXPECT_EQ(entry->Content(), "{\"username\":\"u\"}");
    EXPECT_EQ(entry->ContentLength(), 16);
    EXPECT_EQ(entry->GetMessage(), "POST /p q?a=b c HTTP/1.1");

    auto bare = GetNewHttpRequestLog(MakeRequest("GET", "/", "", "HTTP/1.0"));
    EXPECT_EQ(bare->Headers(), "");
    EXPECT_EQ(bare->Content(), "");
    EXPECT_EQ(bare->ContentLength(), -1);
}

// Two lines before the request goes on, the third with the final status as the headers go out.
TEST(LoggingMiddleware, ThreeLinesAroundTheChain) {
    struct {
        int status;
        std::string reason; // set by the inner step when not empty
        std::string third;
    } cases[] = {
        {200, "", "1|--Resp.StatusCode: 200 Resp.StatusReason: OK on GET /korvl/x?y=1 HTTP/1.1"},
        {404, "", "1|--Resp.StatusCode: 404 Resp.StatusReason: Not Found on GET /korvl/x?y=1 HTTP/1.1"},
        {599, "", "1|--Resp.StatusCode: 599 Resp.StatusReason:  on GET /korvl/x?y=1 HTTP/1.1"},
        {401, "Go Away", "1|--Resp.StatusCode: 401 Resp.StatusReason: Go Away on GET /korvl/x?y=1 HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto appender = std::make_shared<TCollectingAppender>();
        TLoggingMiddleware middleware(LoggerWith(appender));
        THttpRequest request = MakeRequest("GET", "/korvl/x", "?y=1", "HTTP/1.1");
        TBufferSink sink;
        THttpResponse response(sink);
        THttpContext context{request, response, {}, {}};
        size_t linesSeenInside = 0;
        middleware.ProcessRequest(context, [&](THttpContext& inner) {
            linesSeenInside = appender->Lines().size();
            inner.Response.SetStatusCode(c.status);
            if (!c.reason.empty()) inner.Response.SetStatusReason(c.reason);
        });
        EXPECT_EQ(linesSeenInside, 2u);
        EXPECT_EQ(appender->Lines().size(), 2u);
        response.Complete();
        std::vector<std::string> expected = {
            "1|TLoggingMiddleware.ProcessRequest:",
            "1|--Request.RemoteIP: 127.0.0.1 RequestLogMessage: GET /korvl/x?y=1 HTTP/1.1", c.third};
        EXPECT_EQ(appender->Lines(), expected);
    }
}

TEST(LoggingMiddleware, InnerHookRunsBeforeTheStatusLine) {
    auto appender = std::make_shared<TCollectingAppender>();
    TLoggingMiddleware middleware(LoggerWith(appender));
    THttpRequest request = MakeRequest("POST", "/a", "", "HTTP/1.0");
    TBufferSink sink;
    THttpResponse response(sink);
    THttpContext context{request, response, {}, {}};
    middleware.ProcessRequest(context, [](THttpContext& inner) {
        inner.Response.SetStatusCode(200);
        inner.Response.AddHeaderHook([](THttpResponse& r) { r.SetStatusCode(401); });
    });
    response.Complete();
    ASSERT_EQ(appender->Lines().size(), 3u);
    EXPECT_EQ(appender->Lines()[2],
              "1|--Resp.StatusCode: 401 Resp.StatusReason: Unauthorized on POST /a HTTP/1.0");
}

// The middleware writes through a copy of the logger's appender list taken at its creation, and a
// failure of a later step passes through it unchanged.
TEST(LoggingMiddleware, OwnLoggerCopyAndFailuresPassThrough) {
    auto early = std::make_shared<TCollectingAppender>();
    auto late = std::make_shared<TCollectingAppender>();
    auto source = LoggerWith(early);
    TLoggingMiddleware middleware(source);
    source->AddAppender(late);

    THttpRequest request = MakeRequest("GET", "/f", "", "HTTP/1.1");
    TBufferSink sink;
    THttpResponse response(sink);
    THttpContext context{request, response, {}, {}};
    EXPECT_THROW(middleware.ProcessRequest(context, [](THttpContext&) { throw EConvertError("bad"); }),
                 EConvertError);
    EXPECT_EQ(early->Lines().size(), 2u);
    EXPECT_TRUE(late->Lines().empty());
}
