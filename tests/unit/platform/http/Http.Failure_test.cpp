/*
 * Checks how an exception in flight is turned into a kind and a message, and how those two become
 * the plain text answer with status 500. Each case throws inside a try block and is described in
 * the catch-all handler, because the describing call takes no argument and has to find the current
 * exception itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/http/Http.Failure.h"
#include "platform/os/Os.Exception.h"

TEST(HttpFailure, KindAndMessageOfWhateverWasThrown) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        THttpFailure expected;
    };
    const Case cases[] = {
        {"own", [] { throw EInOutError("disk gone"); }, {"EInOutError", "disk gone"}},
        {"base", [] { throw Exception("plain"); }, {"Exception", "plain"}},
        {"standard", [] { throw std::runtime_error("std text"); }, {"Exception", "std text"}},
        {"other", [] { throw 42; }, {"Exception", "Unknown failure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (...) {
            const THttpFailure got = DescribeCurrentFailure();
            EXPECT_EQ(got.Kind, c.expected.Kind);
            EXPECT_EQ(got.Message, c.expected.Message);
        }
    }
    // The blank before the CR LF belongs to the expected body.
    const THttpFailureAnswer answer = FailureAnswer({"EInOutError", "disk gone"});
    EXPECT_EQ(answer.Status, 500);
    EXPECT_EQ(answer.ContentType, "text/plain");
    EXPECT_EQ(answer.Body, "Exception Class: EInOutError \r\nMessage: disk gone");
}
