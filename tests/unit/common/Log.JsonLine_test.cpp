/*
 * Tests the log format that writes each entry as one JSON object. Whole lines are compared as
 * text, which fixes the order of members and the escaping, and are then parsed again to show that
 * the message survives. A formatter remembers the latest time it wrote, so the tests choose
 * deliberately between a new formatter for each entry and one shared by several.
 */
#include "common/Log.JsonLine.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

using namespace std::chrono;

namespace {

const auto AT = sys_days{2024y / March / 5} + 14h + 7min + 9s + 42ms;

// Records a test failure when the line is not valid JSON. Invalid JSON or a value that is not an
// object gives an empty object, on which a later at() throws.
boost::json::object Parsed(const std::string& line) {
    boost::system::error_code ec;
    auto value = boost::json::parse(line, ec);
    EXPECT_FALSE(ec) << line;
    return ec || !value.is_object() ? boost::json::object{} : value.as_object();
}

} // namespace

// Whatever bytes a text holds, the line is one valid JSON object in ASCII whose message gives the
// text back; the request's members appear only on the lines of a request, the request line's only
// on the line that closes one.
TEST(LogJsonLine, EachEntryIsOneObjectWithItsRequestWhenItHasOne) {
    auto request = std::make_shared<const TLogRequest>(TLogRequest{"id-1", "api", "203.0.113.9", "10.0.0.5"});
    // Empty client and peer addresses are left out of the line rather than written as empty
    // strings.
    auto unnamed = std::make_shared<const TLogRequest>(TLogRequest{"id-2", "app", "", ""});
    // The expected lines also fix the number and character formats. The duration 1.23456 is
    // rounded to 1.235, and the four-byte emoji U+1F600 becomes the surrogate pair D83D DE00.
    struct Case {
        std::string text;
        std::shared_ptr<const TLogRequest> request;
        std::optional<TLogRequestLine> line;
        std::string expected; // the whole line
    } cases[] = {
        {"Ready", nullptr, std::nullopt,
         R"({"time":"2024-03-05T14:07:09.042Z","level":1,"message":"Ready"})"},
        {"two\r\nlines \"quoted\" \\ \t", request, std::nullopt,
         R"({"time":"2024-03-05T14:07:09.042Z","level":1,"message":"two\r\nlines \"quoted\" \\ \t",)"
         R"("request_id":"id-1","server":"api","client":"203.0.113.9","peer":"10.0.0.5"})"},
        {"no addresses", unnamed, std::nullopt,
         R"({"time":"2024-03-05T14:07:09.042Z","level":1,"message":"no addresses","request_id":"id-2","server":"app"})"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xFF", nullptr, std::nullopt,
         R"({"time":"2024-03-05T14:07:09.042Z","level":1,"message":"caf\u00E9 \uD83D\uDE00 \u00FF"})"},
        {"--Resp.StatusCode: 401", request, TLogRequestLine{"GET", "/a \"b\"", 401, 1.23456},
         R"({"time":"2024-03-05T14:07:09.042Z","level":1,"message":"--Resp.StatusCode: 401",)"
         R"("request_id":"id-1","server":"api","client":"203.0.113.9","peer":"10.0.0.5","method":"GET","path":"/a \"b\"","status":401,"duration_ms":1.235})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TLogJsonLine format;
        std::string out;
        format.Append(out, AT, 1, c.text, TLogMessage(c.text, c.request, c.line));
        EXPECT_EQ(out, c.expected);
        const auto object = Parsed(out);
        EXPECT_EQ(object.at("message").as_string(), c.text == "caf\xC3\xA9 \xF0\x9F\x98\x80 \xFF"
                                                        ? "caf\xC3\xA9 \xF0\x9F\x98\x80 \xC3\xBF"
                                                        : c.text);
    }
}

TEST(LogJsonLine, TimesAreUtcWithMillisecondsAndNeverGoBack) {
    // One millisecond before the epoch is a negative count, and must still give 999 ms of the
    // previous second rather than a negative fraction.
    EXPECT_EQ(JsonLogTime(sys_days{1969y / December / 31} + 23h + 59min + 59s + 999ms),
              "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(JsonLogTime(sys_days{2026y / January / 1} + 5ms), "2026-01-01T00:00:00.005Z");
    setenv("TZ", "America/New_York", 1); // the local zone plays no part
    tzset();
    // One formatter serves all three entries, because the clamping depends on what it wrote
    // before. The second entry is five seconds earlier and repeats 09.042; the third is later than
    // that and shows its own 09.043.
    TLogJsonLine format;
    std::vector<std::string> times;
    for (auto when : {AT, AT - 5s, AT + 1ms}) {
        std::string out;
        format.Append(out, when, 2, "x", TLogMessage("x", nullptr));
        times.emplace_back(Parsed(out).at("time").as_string());
    }
    EXPECT_EQ(times, (std::vector<std::string>{"2024-03-05T14:07:09.042Z", "2024-03-05T14:07:09.042Z",
                                               "2024-03-05T14:07:09.043Z"}));
}
