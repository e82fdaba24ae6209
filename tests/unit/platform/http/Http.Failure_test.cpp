/*
 * Checks how a thrown exception becomes an HTTP error answer. The first test throws inside a try
 * block and has DescribeCurrentFailure turn what was caught into a THttpFailure. The second starts
 * from finished failures, passes them through FailureAnswer and WriteFailureAnswer into a response
 * over a memory sink, and compares what arrived there. The last looks at the indented JSON body
 * alone. The cases are tables, so a new form or exception kind is one more row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/Http.Failure.h"
#include "platform/os/Os.Exception.h"
#include "support/BufferSink.h"

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

// The code is the kind without its leading E, but only where an upper-case letter follows in these
// cases: EInOutError gives InOutError, while Exception and Eoops keep their whole name. A standard
// exception is reported under the kind Exception with its own text, and a thrown int, which has no
// text, gets a fixed message.
TEST(HttpFailure, KindAndMessageOfWhateverWasThrown) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        THttpFailure expected;
    };
    const Case cases[] = {
        {"own", [] { throw EInOutError("disk gone"); }, {"EInOutError", "disk gone", 500, "InOutError", {}}},
        {"base", [] { throw Exception("plain"); }, {"Exception", "plain", 500, "Exception", {}}},
        {"standard",
         [] { throw std::runtime_error("std text"); },
         {"Exception", "std text", 500, "Exception", {}}},
        {"other", [] { throw 42; }, {"Exception", "Unknown failure", 500, "Exception", {}}},
        {"odd kind", [] { throw Exception("odd", "Eoops"); }, {"Eoops", "odd", 500, "Eoops", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (...) {
            // It takes no argument and works on the exception being handled, so the call has to
            // stay inside the catch block.
            const THttpFailure got = DescribeCurrentFailure();
            EXPECT_EQ(got.Kind, c.expected.Kind);
            EXPECT_EQ(got.Message, c.expected.Message);
            EXPECT_EQ(got.Status, 500);
            EXPECT_EQ(got.Code, c.expected.Code);
            EXPECT_TRUE(got.Headers.empty());
        }
    }
}

// Every answer form, as it reaches the response: status, header fields in order, content type and
// body byte for byte.
TEST(HttpFailure, EachFormAnswersExactlySo) {
    // The only failure here with a header field of its own, which shows that the service form
    // passes Retry-After on and the plain form drops it.
    const THttpFailure busy{"EHttpException", "Try later", 503, "Busy", {{"Retry-After", "5"}}};
    const THttpFailure incident{
        "EInOutError", "Internal server error: AAAAAAAAAAAAAAAAAAAAAA", 500, "ServerError", {}};
    struct Case {
        const char* name;
        THttpFailure failure;
        THttpFailureForm form;
        bool head;
        int status;
        TFields headers;
        std::string body;
    };
    const Case cases[] = {
        {"service json",
         busy,
         THttpFailureForm::ServiceJson,
         false,
         503,
         {{"Retry-After", "5"}, {"Content-Type", "application/json"}, {"Content-Length", "84"}},
         "{\r\n    \"error\": {\r\n        \"code\": \"Busy\",\r\n        \"message\": \"Try later\"\r\n    "
         "}\r\n}"},
        {"compact json",
         incident,
         THttpFailureForm::CompactJson,
         false,
         500,
         {{"Content-Type", "application/json"}, {"Content-Length", "90"}},
         R"({"error":{"code":"ServerError","message":"Internal server error: AAAAAAAAAAAAAAAAAAAAAA"}})"},
        {"plain 500 ignores status, code and fields",
         busy,
         THttpFailureForm::Plain500,
         false,
         500,
         {{"Content-Type", "text/plain"}, {"Content-Length", "52"}},
         "Exception Class: EHttpException \r\nMessage: Try later"},
        {"unauthorized",
         {"", "Token expired", 500, "", {}},
         THttpFailureForm::Unauthorized,
         false,
         401,
         {{"www-authenticate", "Bearer"}, {"Content-Type", "text/plain"}, {"Content-Length", "13"}},
         "Token expired"},
        {"unauthorized to HEAD",
         {"", "Unauthorized", 500, "", {}},
         THttpFailureForm::Unauthorized,
         true,
         401,
         {{"www-authenticate", "Bearer"}, {"Content-Type", "text/plain"}, {"Content-Length", "0"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBufferSink sink;
        THttpResponse response(sink, c.head);
        // The HEAD flag goes both to the response and to FailureAnswer. In the HEAD row the
        // message "Unauthorized" must leave no body and a Content-Length of 0, not the 12 bytes of
        // the text.
        WriteFailureAnswer(response, FailureAnswer(c.failure, c.form, c.head));
        response.Complete();
        EXPECT_EQ(sink.StatusCode, c.status);
        TFields sent;
        // Copied into a plain list of string pairs so that the comparison also catches a wrong
        // order or a repeated field.
        for (const auto& [name, value] : sink.Headers.Fields())
            sent.emplace_back(name, value);
        EXPECT_EQ(sent, c.headers);
        EXPECT_EQ(sink.Body, c.head ? "" : c.body);
    }
}

TEST(HttpFailure, ServiceJsonBodyIsIndentedWithEscapes) {
    EXPECT_EQ(ErrorBody("Unauthorized", "Invalid username or password"),
              "{\r\n"
              "    \"error\": {\r\n"
              "        \"code\": \"Unauthorized\",\r\n"
              "        \"message\": \"Invalid username or password\"\r\n"
              "    }\r\n"
              "}");
    EXPECT_EQ(ErrorBody("C", "a\"b\\c/d\x01\n\xC3\xA9"),
              "{\r\n    \"error\": {\r\n        \"code\": \"C\",\r\n"
              "        \"message\": \"a\\\"b\\\\c/d\\u0001\\n\xC3\xA9\"\r\n"
              "    }\r\n}");
}

} // namespace
