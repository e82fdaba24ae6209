/*
 * Drives the access-log step with handlers that succeed, fail early or fail late, and checks both
 * the response and the log. RunStep passes one request through the step and gathers the response
 * in a TBufferSink and the log lines in the same TRun. A failure before the headers are sent
 * becomes a JSON error with status 500, while a later one escapes the step. In both cases the
 * access line comes first and the exception line repeats it at its end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <stdexcept>

#include "platform/http/Http.AccessLogMiddleware.h"
#include "support/BufferSink.h"

namespace {

struct TRun {
    TBufferSink Sink;
    std::vector<std::pair<TAccessLogLine, std::string>> Lines;
    bool Escaped = false;
};

// Runs one GET through the access-log step with the given handler, as the connection would: the
// chain, then Complete. A failure that escapes the step is noted.
void RunStep(TRun& run, const std::function<void(THttpContext&)>& handler,
             std::function<bool()> accessLineWanted = {}) {
    THttpRequest request;
    request.Method = "GET";
    request.Target = "/app/x?y=1";
    THttpResponse response(run.Sink);
    THttpContext context{request, response, {}};
    TAccessLogMiddleware step(
        [&](TAccessLogLine kind, const std::string& line) { run.Lines.emplace_back(kind, line); },
        std::move(accessLineWanted));
    try {
        step.ProcessRequest(context, handler);
        // Reached only if the step returns normally; after an escaped failure the response stays
        // uncompleted.
        response.Complete();
    } catch (...) {
        run.Escaped = true;
    }
}

} // namespace

TEST(AccessLogMiddleware, FailuresBeforeTheHeadersBecomeTheJsonErrorWithTheirKind) {
    struct Case {
        std::function<void()> fail;
        std::string kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[] { throw EInOutError("Cannot open file"); }, "EInOutError", "Cannot open file"},
        {[] { throw std::runtime_error("plain"); }, "Exception", "plain"},
        {[] { throw 42; }, "Exception", "Unknown failure"},
    };
    for (const auto& c : cases) {
        TRun run;
        RunStep(run, [&](THttpContext& context) {
            // Header, status and body are set but not flushed, so the step can still drop them all
            // and send its error instead.
            context.Response.Headers().Set("X-Before", "1");
            context.Response.SetStatusCode(200);
            context.Response.Write("partial");
            c.fail();
        });
        EXPECT_FALSE(run.Escaped) << c.kind;
        EXPECT_EQ(run.Sink.StatusCode, 500) << c.kind;
        EXPECT_EQ(run.Sink.Header("Content-Type"), "application/json") << c.kind;
        EXPECT_EQ(run.Sink.Header("X-Before"), "") << c.kind;
        EXPECT_EQ(run.Sink.Header("Content-Length"), std::to_string(run.Sink.Body.size())) << c.kind;
        std::smatch code;
        ASSERT_TRUE(std::regex_search(run.Sink.Body, code,
                                      std::regex("Internal server error: ([A-Za-z0-9_-]{22})\"")))
            << run.Sink.Body;
        ASSERT_EQ(run.Lines.size(), 2u);
        EXPECT_TRUE(
            std::regex_match(run.Lines[0].second, std::regex(R"(GET /app/x\?y=1 500 - \d+\.\d\d ms)")))
            << run.Lines[0].second;
        EXPECT_EQ(run.Lines[1].first, TAccessLogLine::Exception);
        // The code the client was shown must be the one in the log, which is how a report is
        // matched to its line: "(EInOutError: code) Cannot open file - GET /app/x?y=1 500 - ...".
        EXPECT_EQ(run.Lines[1].second,
                  "(" + c.kind + ": " + code[1].str() + ") " + c.message + " - " + run.Lines[0].second);
    }
}

TEST(AccessLogMiddleware, AFailureAfterTheHeadersIsLoggedAndEndsTheResponse) {
    TRun run;
    RunStep(run, [](THttpContext& context) {
        context.Response.SetStatusCode(200);
        context.Response.Write("first part");
        // Sends the status and headers, so the later failure can no longer turn the 200 into a
        // 500.
        context.Response.Flush();
        throw EInOutError("read failed");
    });
    EXPECT_TRUE(run.Escaped);
    EXPECT_EQ(run.Sink.StatusCode, 200);
    EXPECT_EQ(run.Sink.Body, "first part");
    ASSERT_EQ(run.Lines.size(), 2u);
    // rfind with start 0 can match only at the beginning, so this tests the prefix.
    EXPECT_EQ(run.Lines[0].second.rfind("GET /app/x?y=1 200 - ", 0), 0u);
    EXPECT_TRUE(std::regex_match(run.Lines[1].second,
                                 std::regex(R"(\(EInOutError: [A-Za-z0-9_-]{22}\) read failed - GET .*)")))
        << run.Lines[1].second;
}

TEST(AccessLogMiddleware, AnAccessLineNobodyKeepsIsNotMadeButFailuresAreStillLogged) {
    TRun quiet;
    RunStep(
        quiet, [](THttpContext& context) { context.Response.SetStatusCode(200); }, [] { return false; });
    EXPECT_TRUE(quiet.Lines.empty());
    TRun failed;
    RunStep(
        failed, [](THttpContext&) { throw EInOutError("gone"); }, [] { return false; });
    EXPECT_EQ(failed.Sink.StatusCode, 500);
    // The callback answers false, yet the access line is logged too, since a failure needs both
    // lines.
    ASSERT_EQ(failed.Lines.size(), 2u);
    EXPECT_EQ(failed.Lines[1].first, TAccessLogLine::Exception);
}

TEST(AccessLogMiddleware, IncidentCodesAre22Base64UrlCharactersDrawnAnew) {
    std::set<std::string> codes;
    for (int i = 0; i < 200; ++i) {
        const auto code = NewIncidentCode();
        // 21 characters of 6 bits hold 126 of the 128 bits. The last carries the remaining 2,
        // followed by four zero bits, so its value is 0, 16, 32 or 48: A, Q, g or w.
        EXPECT_TRUE(std::regex_match(code, std::regex("[A-Za-z0-9_-]{21}[AQgw]"))) << code; // 128 bits
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 200u);
}
