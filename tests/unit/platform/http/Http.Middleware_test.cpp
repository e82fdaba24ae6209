/*
 * Checks the order in which a chain of steps runs around a final handler, that a step can answer
 * without running the rest, and that an exception leaves the chain. The steps write their marks
 * into one string on the way in and out, and each test compares that string with the expected
 * trace.
 */
#include <gtest/gtest.h>

#include "platform/http/Http.Middleware.h"
#include "support/BufferSink.h"

namespace {

// Notes its name on the way in and out; stops the request when told to.
class TTraceStep : public IHttpServerMiddleware {
public:
    TTraceStep(std::string name, std::string& trace, bool answer = false)
        : FName(std::move(name)), FTrace(trace), FAnswer(answer) {}
    void ProcessRequest(THttpContext& context, const THttpNext& next) override {
        FTrace += FName + ">";
        if (FAnswer)
            context.Response.SetStatusCode(200);
        else
            next(context);
        // Skipped when something further in throws, so a failing handler behind step "a" leaves
        // just "a>".
        FTrace += "<" + FName;
    }

private:
    std::string FName;
    // Refers to the test's own string, which has to outlive the step.
    std::string& FTrace;
    bool FAnswer;
};

} // namespace

TEST(HttpMiddleware, ChainRunsOutermostFirstAndAStepMayAnswer) {
    struct Case {
        bool secondAnswers;
        std::string trace;
    };
    // In the second case b does not call on, so c and the handler leave no mark, yet a still gets
    // its way out.
    const Case cases[] = {{false, "a>b>c>handler<c<b<a"}, {true, "a>b><b<a"}};
    for (const auto& c : cases) {
        std::string trace;
        // The last step is the plain base class; it leaves no mark, and the handler behind it must
        // still be reached.
        std::vector<std::shared_ptr<IHttpServerMiddleware>> steps = {
            std::make_shared<TTraceStep>("a", trace),
            std::make_shared<TTraceStep>("b", trace, c.secondAnswers),
            std::make_shared<TTraceStep>("c", trace), std::make_shared<THttpServerMiddleware>()};
        TBufferSink sink;
        THttpRequest request;
        THttpResponse response(sink);
        THttpContext context{request, response, {}};
        RunMiddlewareChain(
            steps, [&](THttpContext&) { trace += "handler"; }, context);
        EXPECT_EQ(trace, c.trace);
    }
}

TEST(HttpMiddleware, FailureOfAStepPassesOut) {
    std::string trace;
    std::vector<std::shared_ptr<IHttpServerMiddleware>> steps = {std::make_shared<TTraceStep>("a", trace)};
    TBufferSink sink;
    THttpRequest request;
    THttpResponse response(sink);
    THttpContext context{request, response, {}};
    EXPECT_THROW(RunMiddlewareChain(
                     steps, [](THttpContext&) { throw EInOutError("disk"); }, context),
                 EInOutError);
    EXPECT_EQ(trace, "a>");
}
