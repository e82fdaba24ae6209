/*
 * Checks the log entry made from an HTTP request and the middleware that writes three lines around
 * each request. The tests widen step by step: the message alone, the middleware with a response
 * held in memory, then a real server, at the end with many clients. The request summary ties the
 * lines together, as it appears in the second line and again in the status line. The status line
 * is written when the response headers go out, not when ProcessRequest returns, so a test has to
 * complete or receive the response before it looks for it. Take also empties the appender, so each
 * call returns only what was logged since the one before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/Common.Middleware.Logging.h"
#include "platform/http/Http.CompressMiddleware.h"
#include "platform/http/Http.CorsMiddleware.h"
#include "platform/http/Http.Dispatcher.h"
#include "support/BufferSink.h"
#include "support/CollectingAppender.h"
#include "support/HttpClient.h"

namespace {

// A logger of its own for each test keeps these lines apart from the process logger and from other
// tests.
std::shared_ptr<ILogger> LoggerWith(const std::shared_ptr<ILogAppender>& appender) {
    auto logger = std::make_shared<TLogger>();
    logger->AddAppender(appender);
    return logger;
}

// Headers, body and content length keep their defaults; a test that needs them sets them
// afterwards.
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
    // Tab, CR and LF become \t, \r and \n, other control characters \x with two upper-case hex
    // digits, so byte 7F is written as \x7F. An ordinary blank inside the path stays. Where parts
    // are missing, the blanks that would have joined them are trimmed from the ends.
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
        // Only the first four arguments show up in the message; the address is stored but never
        // part of it.
        THttpRequestLog entry(c.method, c.path, c.query, c.protocol, "10.0.0.1", "", "", -1);
        EXPECT_EQ(entry.GetMessage(), c.message) << c.message;
    }
}

TEST(HttpRequestLog, BuiltFromTheRequest) {
    THttpRequest request = MakeRequest("POST", "/p q", "?a=b c", "HTTP/1.1");
    request.RemoteIp = "192.168.1.20";
    request.Headers.Add("Host", "example:2004");
    request.Headers.Add("Content-Type", "application/json");
    // A repeated header is neither merged nor overwritten: both lines appear, in the order they
    // were added.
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

    // With no length set on the request the entry reports -1, which stays distinct from a body of
    // length 0.
    auto bare = GetNewHttpRequestLog(MakeRequest("GET", "/", "", "HTTP/1.0"));
    EXPECT_EQ(bare->Headers(), "");
    EXPECT_EQ(bare->Content(), "");
    EXPECT_EQ(bare->ContentLength(), -1);
}

// Two lines before the request goes on, the third with the final status as the headers go out.
TEST(LoggingMiddleware, ThreeLinesAroundTheChain) {
    // A status without a standard reason, such as 599, leaves the reason empty, hence the two
    // blanks before "on". A reason set by the step replaces the standard one. In the last case the
    // step sets 200 and its hook 401, and the line must show 401 with the matching reason.
    struct {
        int status;
        std::string reason; // set by the inner step when not empty
        int hookStatus;     // set by a hook of the inner step when not 0; that hook runs first
        std::string third;
    } cases[] = {
        {200, "", 0, "1|--Resp.StatusCode: 200 Resp.StatusReason: OK on GET /korvl/x?y=1 HTTP/1.1"},
        {404, "", 0, "1|--Resp.StatusCode: 404 Resp.StatusReason: Not Found on GET /korvl/x?y=1 HTTP/1.1"},
        {599, "", 0, "1|--Resp.StatusCode: 599 Resp.StatusReason:  on GET /korvl/x?y=1 HTTP/1.1"},
        {401, "Go Away", 0,
         "1|--Resp.StatusCode: 401 Resp.StatusReason: Go Away on GET /korvl/x?y=1 HTTP/1.1"},
        {200, "", 401,
         "1|--Resp.StatusCode: 401 Resp.StatusReason: Unauthorized on GET /korvl/x?y=1 HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto appender = std::make_shared<TCollectingAppender>();
        TLoggingMiddleware middleware(LoggerWith(appender));
        THttpRequest request = MakeRequest("GET", "/korvl/x", "?y=1", "HTTP/1.1");
        TBufferSink sink;
        THttpResponse response(sink);
        THttpContext context{request, response, {}};
        std::vector<std::string> linesSeenInside;
        middleware.ProcessRequest(context, [&](THttpContext& inner) {
            // Taking the lines inside the step proves that the first two were written before the
            // request went on, not merely before the call returned.
            linesSeenInside = appender->Take();
            inner.Response.SetStatusCode(c.status);
            if (!c.reason.empty()) inner.Response.SetStatusReason(c.reason);
            // The hook runs later, in Complete below. It may hold c by reference because that call
            // is still within the same turn of the loop.
            if (c.hookStatus)
                inner.Response.AddHeaderHook([&](THttpResponse& r) { r.SetStatusCode(c.hookStatus); });
        });
        std::vector<std::string> expected = {
            "1|TLoggingMiddleware.ProcessRequest:",
            "1|--Request.RemoteIP: 127.0.0.1 RequestLogMessage: GET /korvl/x?y=1 HTTP/1.1"};
        EXPECT_EQ(linesSeenInside, expected);
        // The step has finished and its status is set, yet nothing more is logged: a hook could
        // still change the status.
        EXPECT_TRUE(appender->Take().empty());
        // Sends the headers, which runs the hooks and then produces the third line.
        response.Complete();
        EXPECT_EQ(appender->Take(), std::vector<std::string>{c.third});
    }
}

// The middleware writes through a copy of the logger's appender list taken at its creation, and a
// failure of a later step passes through it unchanged.
TEST(LoggingMiddleware, OwnLoggerCopyAndFailuresPassThrough) {
    auto early = std::make_shared<TCollectingAppender>();
    auto late = std::make_shared<TCollectingAppender>();
    auto source = LoggerWith(early);
    // Created between the two AddAppender calls, so its copy of the list holds early but not late.
    TLoggingMiddleware middleware(source);
    source->AddAppender(late);

    THttpRequest request = MakeRequest("GET", "/f", "", "HTTP/1.1");
    TBufferSink sink;
    THttpResponse response(sink);
    THttpContext context{request, response, {}};
    EXPECT_THROW(middleware.ProcessRequest(context, [](THttpContext&) { throw EConvertError("bad"); }),
                 EConvertError);
    // The two lines from before the failure remain. The third is absent because this response is
    // never completed.
    EXPECT_EQ(early->Take().size(), 2u);
    EXPECT_TRUE(late->Take().empty());
}

namespace {

// A server with the REST chain (logging, CORS, compression) in front of a handler that answers
// by path: ".../missing" is 404, ".../fail" raises, anything else echoes the body with 200.
struct TLoggedServer {
    std::shared_ptr<TCollectingAppender> Appender = std::make_shared<TCollectingAppender>();
    THttpDispatcher Dispatcher;

    TLoggedServer() {
        // Port 0 lets the system pick a free port, so test programs do not collide; clients ask
        // the dispatcher for the real one.
        Dispatcher.SetBaseUrl("http://127.0.0.1:0/log");
        Dispatcher.SetListenAddress("127.0.0.1");
        // Logging stands first, so its lines are written even if a later step answers the request
        // itself or fails.
        Dispatcher.SetMiddlewares({std::make_shared<TLoggingMiddleware>(LoggerWith(Appender)),
                                   std::make_shared<TCorsMiddleware>(),
                                   std::make_shared<TCompressMiddleware>()});
        Dispatcher.SetHandler([](THttpContext& c) {
            if (c.Request.Path.ends_with("/missing")) {
                c.Response.SetStatusCode(404);
                return;
            }
            // The second argument is the class name that the client gets to see in the body of the
            // 500 response.
            if (c.Request.Path.ends_with("/fail")) throw Exception("broken on purpose", "EBrokenThing");
            c.Response.SetStatusCode(200);
            c.Response.SetContent("echo:" + c.Request.Body, "text/plain");
        });
        Dispatcher.Start();
    }
    // Runs on every way out of a test, including the early return of a failed ASSERT.
    ~TLoggedServer() { Dispatcher.Stop(); }
};

} // namespace

TEST(LoggingMiddleware, OverTheWire) {
    TLoggedServer server;
    // The summary shows the path after percent decoding: a%20b is logged as "a b", while %0D%0A
    // decodes to a real line break and is therefore written as \r\n in visible characters. The
    // POST body {"a":1} has exactly the 7 bytes its Content-Length announces.
    struct {
        std::string raw; // the request as sent
        int status;
        std::string summary;
        std::string statusText;
    } cases[] = {
        {"GET /log/api/ApiService/TestApi?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", 200,
         "GET /log/api/ApiService/TestApi?x=1 HTTP/1.1", "200 Resp.StatusReason: OK"},
        {"GET /log/api/a%20b HTTP/1.1\r\nHost: h\r\n\r\n", 200, "GET /log/api/a b HTTP/1.1",
         "200 Resp.StatusReason: OK"},
        {"POST /log/auth/AuthService/Login HTTP/1.0\r\nContent-Length: 7\r\n\r\n{\"a\":1}", 200,
         "POST /log/auth/AuthService/Login HTTP/1.0", "200 Resp.StatusReason: OK"},
        {"OPTIONS /log/api/ApiService/TestApi HTTP/1.1\r\nHost: h\r\nAccess-Control-Request-Method: "
         "POST\r\n\r\n",
         200, "OPTIONS /log/api/ApiService/TestApi HTTP/1.1", "200 Resp.StatusReason: OK"},
        {"GET /log/api/missing HTTP/1.1\r\nHost: h\r\n\r\n", 404, "GET /log/api/missing HTTP/1.1",
         "404 Resp.StatusReason: Not Found"},
        {"GET /log/api/fail HTTP/1.1\r\nHost: h\r\n\r\n", 500, "GET /log/api/fail HTTP/1.1",
         "500 Resp.StatusReason: Internal Server Error"},
        {"GET /log/a%0D%0A%5B2026%5D%09x HTTP/1.1\r\nHost: h\r\n\r\n", 200,
         "GET /log/a\\r\\n[2026]\\tx HTTP/1.1", "200 Resp.StatusReason: OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        THttpClient client(server.Dispatcher.Port());
        client.Send(c.raw);
        // The status line is logged as the headers go out, so once the response has been read all
        // three lines are there to be taken.
        THttpClientResponse response = client.ReadResponse();
        EXPECT_EQ(response.StatusCode, c.status);
        // The body the logging step read is still whole for the handler.
        if (c.raw.starts_with("POST")) {
            EXPECT_EQ(response.Body, "echo:{\"a\":1}");
        }
        // A raised exception still ends in a normal response with its own status line in the log,
        // but the CORS header is not on it.
        if (c.status == 500) {
            EXPECT_EQ(response.Body, "Exception Class: EBrokenThing \r\nMessage: broken on purpose");
            EXPECT_FALSE(response.Headers.Has("Access-Control-Allow-Origin"));
        }
        // Empties the appender for the next case too, since all cases share one server.
        std::vector<std::string> logged = server.Appender->Take();
        std::vector<std::string> expected = {"1|TLoggingMiddleware.ProcessRequest:",
                                             "1|--Request.RemoteIP: 127.0.0.1 RequestLogMessage: " +
                                                 c.summary,
                                             "1|--Resp.StatusCode: " + c.statusText + " on " + c.summary};
        EXPECT_EQ(logged, expected);
    }
}

// Many clients at once: the log holds exactly the three lines of every request, the status line
// after the request line, each tied to its request by the summary.
TEST(LoggingMiddleware, ConcurrentRequestsLeaveThreeLinesEach) {
    TLoggedServer server;
    constexpr int CLIENTS = 8;
    constexpr int REQUESTS = 40;
    std::vector<std::thread> clients;
    // Counted by all client threads at once, hence atomic. The threads only count, and the check
    // follows after they have ended.
    std::atomic<int> answered{0};
    // Each thread gets its own copy of t, because the loop changes it while threads are starting.
    // The rest is held by reference and lives until the joins below.
    for (int t = 0; t < CLIENTS; ++t)
        clients.emplace_back([&, t] {
            THttpClient client(server.Dispatcher.Port());
            for (int i = 0; i < REQUESTS; ++i) {
                // Thread and turn make each target unique, for example /log/c/3/17, so a line can
                // be traced to one request.
                auto target = "/log/c/" + std::to_string(t) + "/" + std::to_string(i);
                if (client.Request("GET", target).StatusCode == 200) ++answered;
            }
        });
    for (auto& client : clients)
        client.join();
    ASSERT_EQ(answered, CLIENTS * REQUESTS);

    auto lines = server.Appender->Take();
    // 8 clients with 40 requests make 320 requests and 960 lines. The exact total also rules out
    // extra lines, which the searches below would not notice.
    ASSERT_EQ(lines.size(), 3u * CLIENTS * REQUESTS);
    // The opening line names no request, so it can only be counted, not matched.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1|TLoggingMiddleware.ProcessRequest:"),
              CLIENTS * REQUESTS);
    for (int t = 0; t < CLIENTS; ++t)
        for (int i = 0; i < REQUESTS; ++i) {
            std::string summary = "GET /log/c/" + std::to_string(t) + "/" + std::to_string(i) + " HTTP/1.1";
            // Whole lines are compared, so the search for /log/c/1/1 cannot stop at /log/c/1/10.
            auto request = std::find(lines.begin(), lines.end(),
                                     "1|--Request.RemoteIP: 127.0.0.1 RequestLogMessage: " + summary);
            auto status = std::find(lines.begin(), lines.end(),
                                    "1|--Resp.StatusCode: 200 Resp.StatusReason: OK on " + summary);
            ASSERT_NE(request, lines.end()) << summary;
            ASSERT_NE(status, lines.end()) << summary;
            // Iterators into one vector compare by position. Only the order within a request is
            // fixed; lines of other requests may stand in between.
            EXPECT_LT(request, status) << summary;
        }
}
