/*
 * Runs the CORS step on single requests in memory, then behind a real dispatcher on loopback, and
 * checks the parser of its origin list on its own. The in-memory tests go through Serve, which
 * builds a request, sends it through a chain holding just this step, completes the response and
 * returns what the sink recorded. Whether the inner handler ran is what separates a preflight
 * answered by the step from a request passed on. The step is default-constructed throughout, and
 * the allowed origin expected of it is "*".
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/http/Http.CorsMiddleware.h"
#include "platform/http/Http.Dispatcher.h"
#include "support/BufferSink.h"
#include "support/HttpClient.h"

namespace {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// What one pass left behind. ReachedInner stays false unless the inner handler runs, so false
// together with a 200 means the step gave the answer itself.
struct TOutcome {
    TBufferSink Sink;
    bool ReachedInner = false;
};

// One request through the CORS step to an inner handler that answers innerStatus with a body.
TOutcome Serve(const std::string& method, const THeaderList& headers, int innerStatus = 200) {
    THttpRequest request;
    request.Method = method;
    for (const auto& [name, value] : headers)
        request.Headers.Add(name, value);
    // Declared before the response, which is built on its sink, so the sink is still there when
    // the response is destroyed.
    TOutcome outcome;
    THttpResponse response(outcome.Sink, method == "HEAD");
    // The dispatcher starts every response as 400; each answering step sets its own status.
    response.SetStatusCode(400);
    THttpContext context{request, response, {}};
    std::vector<std::shared_ptr<IHttpServerMiddleware>> steps{std::make_shared<TCorsMiddleware>()};
    // The handler captures Serve's locals by reference; that works because the chain has run to
    // its end before Serve goes on to complete the response.
    RunMiddlewareChain(
        steps,
        [&](THttpContext& c) {
            outcome.ReachedInner = true;
            c.Response.SetStatusCode(innerStatus);
            c.Response.SetContent("inner", "text/plain");
        },
        context);
    // The answer is finished before the sink is read, also for a preflight, where no handler has
    // set any content.
    response.Complete();
    return outcome;
}

} // namespace

TEST(CorsMiddleware, PreflightIsAnsweredHereAndEchoesWhatWasAsked) {
    // An empty string in a row means the header must be absent. Vary goes with the echoed header
    // list alone: the row that asks for a method only expects none. One row writes a request
    // header in lower case, so the lookup has to ignore case.
    struct {
        const char* name;
        THeaderList request;
        const char* allowMethods;
        const char* allowHeaders;
        const char* vary;
    } cases[] = {
        {"bare OPTIONS", {}, "", "", ""},
        {"method asked", {{"Access-Control-Request-Method", "POST"}}, "POST", "", ""},
        {"method and headers asked",
         {{"Origin", "http://elsewhere.example"},
          {"access-control-request-method", "PUT"},
          {"Access-Control-Request-Headers", "authorization, content-type"}},
         "PUT",
         "authorization, content-type",
         "Access-Control-Request-Headers"},
        {"headers asked alone",
         {{"Access-Control-Request-Headers", "x-custom"}},
         "",
         "x-custom",
         "Access-Control-Request-Headers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TOutcome outcome = Serve("OPTIONS", c.request);
        const TBufferSink& sink = outcome.Sink;
        EXPECT_FALSE(outcome.ReachedInner);
        EXPECT_EQ(sink.StatusCode, 200);
        EXPECT_EQ(sink.StatusReason, "OK");
        EXPECT_EQ(sink.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(sink.Header("Access-Control-Allow-Methods"), c.allowMethods);
        // Header gives "" for a missing field, so presence is checked apart. The first character
        // decides: "POST" starts with 'P', so the header must be there; "" starts with the
        // terminating zero, so it must not.
        EXPECT_EQ(sink.Headers.Has("Access-Control-Allow-Methods"), *c.allowMethods != 0);
        EXPECT_EQ(sink.Header("Access-Control-Allow-Headers"), c.allowHeaders);
        EXPECT_EQ(sink.Headers.Has("Access-Control-Allow-Headers"), *c.allowHeaders != 0);
        EXPECT_EQ(sink.Header("Vary"), c.vary);
        EXPECT_FALSE(sink.Headers.Has("Access-Control-Max-Age"));
        EXPECT_EQ(sink.Body, "");
    }
}

// Every other request goes on with the origin header, and the header stays whatever the inner
// steps answer.
TEST(CorsMiddleware, OtherRequestsPassOnWithTheOriginHeader) {
    // Each row also sends Access-Control-Request-Method, so that header alone must not make a
    // preflight. The lower-case "options" row passes on too: the method is compared with case.
    struct {
        const char* method;
        int innerStatus;
    } cases[] = {{"GET", 200}, {"POST", 401}, {"HEAD", 404}, {"DELETE", 500}, {"options", 204}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        TOutcome outcome = Serve(c.method, {{"Access-Control-Request-Method", "POST"}}, c.innerStatus);
        EXPECT_TRUE(outcome.ReachedInner);
        EXPECT_EQ(outcome.Sink.StatusCode, c.innerStatus);
        EXPECT_EQ(outcome.Sink.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_FALSE(outcome.Sink.Headers.Has("Access-Control-Allow-Methods"));
    }
}

// A preflight over a real connection is answered by the step and never reaches the handler; any
// other request gets the origin header on whatever the handler answers.
TEST(CorsMiddleware, OverTheWire) {
    // Atomic, because the handler counts on a server thread while the test reads here. It is
    // declared before the dispatcher whose handler refers to it, so it outlives that handler.
    std::atomic<int> handled{0};
    THttpDispatcher dispatcher;
    // Port 0 lets the system pick a free port; the number is known from Port() only after Start.
    dispatcher.SetBaseUrl("http://127.0.0.1:0/cors");
    dispatcher.SetListenAddress("127.0.0.1");
    dispatcher.SetMiddlewares({std::make_shared<TCorsMiddleware>()});
    dispatcher.SetHandler([&](THttpContext& c) {
        ++handled;
        c.Response.SetStatusCode(401);
        c.Response.SetContent("Unauthorized", "text/plain");
    });
    dispatcher.Start();
    THttpClient client(dispatcher.Port());
    auto preflight = client.Request("OPTIONS", "/cors/any/path?x=1",
                                    {{"Origin", "http://localhost:8080"},
                                     {"Access-Control-Request-Method", "POST"},
                                     {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(preflight.StatusCode, 200);
    EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(preflight.Header("Access-Control-Allow-Methods"), "POST");
    EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers"), "authorization,content-type");
    EXPECT_EQ(preflight.Header("Vary"), "Access-Control-Request-Headers");
    EXPECT_FALSE(preflight.Headers.Has("Access-Control-Max-Age"));
    EXPECT_EQ(preflight.Body, "");
    EXPECT_EQ(handled, 0);

    // No Origin is sent this time, yet the header must be on the handler's 401 as well, so that a
    // browser script could read the refusal.
    auto refused = client.Request("POST", "/cors/ApiService/TestApi", {}, "{}");
    EXPECT_EQ(refused.StatusCode, 401);
    EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(refused.Body, "Unauthorized");
    EXPECT_EQ(handled, 1);
    dispatcher.Stop();
}

TEST(CorsMiddleware, AnOriginListTakesOriginsOnlyInTheFormBrowsersSend) {
    struct Case {
        std::string list, bad;
        bool any;
        std::vector<std::string> origins;
    } cases[] = {
        {"*", "", true, {}},
        {" * ", "", true, {}},
        {"", "", false, {}},
        {"https://App.Example, http://localhost:8080 ,,http://[::1]:3000",
         "",
         false,
         {"https://app.example", "http://localhost:8080", "http://[::1]:3000"}},
        {"https://a.example:443,http://b.example:80,http://c.example:443",
         "",
         false,
         {"https://a.example", "http://b.example", "http://c.example:443"}},
        {"https://a.example/", "https://a.example/", true, {}},
        {"https://a.example, *", "*", true, {}},
        {"ftp://a.example", "ftp://a.example", true, {}},
        {"a.example", "a.example", true, {}},
        {"https://", "https://", true, {}},
        {"https://a.example:0", "https://a.example:0", true, {}},
        {"https://a.example:99999", "https://a.example:99999", true, {}},
        {"https://a_b.example", "https://a_b.example", true, {}},
        {"https://a.example:", "https://a.example:", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // A new policy for each row, since a refused list is expected to show AnyOrigin true and
        // no origins, which values left by an earlier row would blur.
        TCorsPolicy policy;
        EXPECT_EQ(ParseCorsOrigins(c.list, policy), c.bad);
        EXPECT_EQ(policy.AnyOrigin, c.any);
        EXPECT_EQ(policy.Origins, c.origins);
    }
}
