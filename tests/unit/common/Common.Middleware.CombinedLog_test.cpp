/*
 * Checks the text of one access-log line built from the facts of a request and its answer. Each
 * case fills the facts by position and compares the whole line, so field order, quoting and
 * placeholders are tested together. The expected lines are raw strings, so their backslashes are
 * literal characters of the log.
 */
#include "common/Common.Middleware.CombinedLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The moment 2026-03-05 14:07:09 UTC.
std::chrono::system_clock::time_point Moment() {
    return std::chrono::system_clock::from_time_t(1772719629);
}

// The fields in the combined format's order, "-" for what is absent, and no field a request can
// break out of or end the line in.
TEST(CombinedLogLine, WritesTheCombinedFormatAndEscapesWhatARequestSends) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // Berlin is on winter time in March, so 14:07:09 UTC appears as 15:07:09 +0100. A size of -1
    // and a size of 0 both give "-". Quotes and backslashes gain a backslash, while control and
    // non-ASCII bytes become \x and two lowercase hex digits.
    struct TCase {
        const char* Name;
        TCombinedLogFacts Facts;
        std::string Expected;
    } cases[] = {
        {"every field",
         {"203.0.113.9", Moment(), "GET", "/korvl/brenmoor/app/?q=1", "HTTP/1.1", 200, 512,
          "http://example.test/", "curl/8.0", "6f1c-id"},
         R"(203.0.113.9 - - [05/Mar/2026:15:07:09 +0100] "GET /korvl/brenmoor/app/?q=1 HTTP/1.1" 200 512 )"
         R"("http://example.test/" "curl/8.0" 6f1c-id)"},
        {"nothing sent",
         {"::1", Moment(), "HEAD", "/", "HTTP/1.0", 304, -1, "", "", ""},
         R"(::1 - - [05/Mar/2026:15:07:09 +0100] "HEAD / HTTP/1.0" 304 - "-" "-" -)"},
        {"forged quotes and line breaks",
         {"10.0.0.1", Moment(), "GET", "/a\"b\\c", "HTTP/1.1", 404, 0, "x\" 200 1 \"", "evil\r\n1.2.3.4 - -",
          "id"},
         R"(10.0.0.1 - - [05/Mar/2026:15:07:09 +0100] "GET /a\"b\\c HTTP/1.1" 404 - "x\" 200 1 \"" )"
         R"("evil\x0d\x0a1.2.3.4 - -" id)"},
        {"bytes outside ASCII",
         {"10.0.0.1", Moment(), "GET", "/caf\xC3\xA9", "HTTP/1.1", 200, 3, "", "\x7f", "id"},
         R"(10.0.0.1 - - [05/Mar/2026:15:07:09 +0100] "GET /caf\xc3\xa9 HTTP/1.1" 200 3 "-" "\x7f" id)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CombinedLogLine(c.Facts), c.Expected);
    }
    ::unsetenv("TZ");
    ::tzset();
}

} // namespace
