/*
 * Tests how a file request with conditional and range headers is answered, and the pieces that
 * decision rests on: date parsing and formatting, entity tags, and collecting the fields from
 * headers. Most cases describe one fixed file of 1000 bytes and pass optional fields to
 * DecideFileAnswer, which returns a status with the first byte and length to send. A hand-written
 * table covers each rule, an exhaustive loop then checks how the rules combine, and a third table
 * covers range syntax and limits. No file is touched, since the validators are plain values.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/Http.ConditionalRequest.h"
#include "platform/http/Http.Date.h"

namespace {

// The file every case asks about: 1000 bytes, last modified at T.
constexpr std::time_t T = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
// The middle part is the file's size in hexadecimal, 0x3e8 = 1000, in the same layout that
// FileEntityTag produces. The quotes belong to the tag, so cases can prefix W/ to get its weak
// form.
const std::string TAG = "\"1f-3e8-abc\"";
const TFileValidators FILE_{TAG, T, 1000};
// One second to either side is the smallest difference an HTTP date can express, so these values
// test the exact boundary of each date comparison.
const std::string BEFORE = HttpDate(T - 1), AT = HttpDate(T), AFTER = HttpDate(T + 1);

// The two flags come last with defaults, so most rows can omit them. A row that changes
// lastModifiedStrong must also spell out isGet.
struct Case {
    const char* what;
    TConditionalFields fields;
    TFileAnswer expected;
    bool isGet = true;
    bool lastModifiedStrong = true;
};

// A malformed field is treated according to its kind. An If-Match that cannot be read matches
// nothing and gives 412, while a date that cannot be read is ignored as if it had not been sent. A
// comma inside a quoted tag does not split the list, so "1f-3e8,abc" is one tag that does not
// match.
TEST(ConditionalRequest, PreconditionsInTheirOrder) {
    const TFileAnswer whole{200, 0, 1000};
    const std::vector<Case> cases = {
        {"no conditions", {}, whole},
        // If-Match: strong comparison; "*" holds for any file that exists.
        {"If-Match the tag", {.IfMatch = TAG}, whole},
        {"If-Match *", {.IfMatch = "*"}, whole},
        {"If-Match in a list", {.IfMatch = "\"x\", " + TAG}, whole},
        {"If-Match another tag", {.IfMatch = "\"x\""}, {412}},
        {"If-Match the weak tag", {.IfMatch = "W/" + TAG}, {412}},
        {"If-Match malformed", {.IfMatch = "abc"}, {412}},
        // If-Unmodified-Since counts only without If-Match.
        {"If-Unmodified-Since before", {.IfUnmodifiedSince = BEFORE}, {412}},
        {"If-Unmodified-Since at", {.IfUnmodifiedSince = AT}, whole},
        {"If-Unmodified-Since after", {.IfUnmodifiedSince = AFTER}, whole},
        {"If-Unmodified-Since not a date", {.IfUnmodifiedSince = "yesterday"}, whole},
        {"If-Match holds, If-Unmodified-Since ignored", {.IfMatch = TAG, .IfUnmodifiedSince = BEFORE}, whole},
        {"If-Match fails before If-None-Match", {.IfMatch = "\"x\"", .IfNoneMatch = TAG}, {412}},
        {"If-Unmodified-Since fails before If-None-Match",
         {.IfNoneMatch = TAG, .IfUnmodifiedSince = BEFORE},
         {412}},
        {"If-Unmodified-Since fails before If-Modified-Since",
         {.IfModifiedSince = AFTER, .IfUnmodifiedSince = BEFORE},
         {412}},
        // If-None-Match: weak comparison.
        {"If-None-Match the tag", {.IfNoneMatch = TAG}, {304}},
        {"If-None-Match the weak tag", {.IfNoneMatch = "W/" + TAG}, {304}},
        {"If-None-Match *", {.IfNoneMatch = "*"}, {304}},
        {"If-None-Match in a list", {.IfNoneMatch = "\"a\",W/\"b\" , " + TAG}, {304}},
        {"If-None-Match another tag", {.IfNoneMatch = "\"x\""}, whole},
        {"If-None-Match a tag with a comma", {.IfNoneMatch = "\"1f-3e8,abc\""}, whole},
        {"If-None-Match on HEAD", {.IfNoneMatch = TAG}, {304}, false},
        {"If-Match and If-None-Match both hold", {.IfMatch = TAG, .IfNoneMatch = TAG}, {304}},
        // If-Modified-Since counts only without If-None-Match.
        {"If-Modified-Since before", {.IfModifiedSince = BEFORE}, whole},
        {"If-Modified-Since at", {.IfModifiedSince = AT}, {304}},
        {"If-Modified-Since after", {.IfModifiedSince = AFTER}, {304}},
        {"If-Modified-Since not a date", {.IfModifiedSince = "Sun, 06 Nov 1994"}, whole},
        {"If-Modified-Since on HEAD", {.IfModifiedSince = AT}, {304}, false},
        {"If-None-Match fails, If-Modified-Since ignored",
         {.IfNoneMatch = "\"x\"", .IfModifiedSince = AFTER},
         whole},
        {"If-None-Match holds, If-Modified-Since ignored",
         {.IfNoneMatch = TAG, .IfModifiedSince = BEFORE},
         {304}},
        // The conditions come before the range.
        {"304 before a range", {.IfNoneMatch = TAG, .Range = "bytes=0-9"}, {304}},
        {"304 before an unsatisfiable range", {.IfModifiedSince = AT, .Range = "bytes=5000-"}, {304}},
        {"412 before a range", {.IfMatch = "\"x\"", .Range = "bytes=0-9"}, {412}},
        {"412 before an unsatisfiable range", {.IfUnmodifiedSince = BEFORE, .Range = "bytes=5000-"}, {412}},
        {"If-Match holds, range served", {.IfMatch = TAG, .Range = "bytes=0-9"}, {206, 0, 10}},
        {"If-None-Match fails, range served", {.IfNoneMatch = "\"x\"", .Range = "bytes=0-9"}, {206, 0, 10}},
        // If-Range: a strong tag that matches, or the modification time itself.
        {"If-Range the tag", {.IfRange = TAG, .Range = "bytes=0-9"}, {206, 0, 10}},
        {"If-Range the weak tag", {.IfRange = "W/" + TAG, .Range = "bytes=0-9"}, whole},
        {"If-Range another tag", {.IfRange = "\"x\"", .Range = "bytes=0-9"}, whole},
        {"If-Range the date", {.IfRange = AT, .Range = "bytes=0-9"}, {206, 0, 10}},
        {"If-Range a later date", {.IfRange = AFTER, .Range = "bytes=0-9"}, whole},
        {"If-Range the date of a file changed within the second",
         {.IfRange = AT, .Range = "bytes=0-9"},
         whole,
         true,
         false},
        {"If-Range not a validator", {.IfRange = "soon", .Range = "bytes=0-9"}, whole},
        {"If-Range another tag, unsatisfiable range", {.IfRange = "\"x\"", .Range = "bytes=5000-"}, whole},
        {"If-Range without Range", {.IfRange = "\"x\""}, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The validators are built for each row so that lastModifiedStrong can vary. When it is
        // false, even an exactly equal If-Range date does not count, because the file may have
        // changed again within that second, and the whole file is sent instead of a part that
        // might not fit the client's copy.
        const auto answer = DecideFileAnswer(c.isGet, c.fields, {TAG, T, 1000, c.lastModifiedStrong});
        EXPECT_EQ(answer.Status, c.expected.Status);
        EXPECT_EQ(answer.First, c.expected.First);
        // A 200 answer covers the full 1000 bytes. For a 412 or 304 the expected length is
        // whatever a bare status leaves in the remaining members.
        EXPECT_EQ(answer.Length, c.expected.Status == 200 ? 1000u : c.expected.Length);
    }
}

// Every combination of the four preconditions (each absent, holding or failing) with every kind
// of range request, on GET and HEAD: the answer is the one of the first step, in RFC 9110's order,
// that decides.
TEST(ConditionalRequest, EveryCombinationOfPreconditionsInTheirOrder) {
    // The numeric values index the names array below, so the two must keep the same order.
    enum TState { Absent, Holds, Fails };
    // Absent gives an empty optional, meaning the header was not sent, which is not the same as a
    // header with a failing value. The first branch names the optional type explicitly so that the
    // string branches convert to it.
    const auto value = [](TState state, const std::string& holds, const std::string& fails) {
        return state == Absent ? std::optional<std::string>() : state == Holds ? holds : fails;
    };
    struct TRangeRequest {
        const char* what;
        std::optional<std::string> range, ifRange;
        TFileAnswer answer; // on GET once every precondition has passed
    };
    const TFileAnswer whole{200, 0, 1000};
    // The rows with a failing If-Range expect the whole file, even for bytes=5000-: the range is
    // dropped before it is checked against the size, so it cannot lead to 416. AFTER fails as an
    // If-Range date because the time must be equal, not merely later.
    const std::vector<TRangeRequest> ranges = {
        {"no range", {}, {}, whole},
        {"one range", "bytes=10-19", {}, {206, 10, 10}},
        {"unsatisfiable range", "bytes=5000-", {}, {416}},
        {"several ranges", "bytes=0-1,5-6", {}, whole},
        {"one range, If-Range holds", "bytes=10-19", TAG, {206, 10, 10}},
        {"one range, If-Range fails", "bytes=10-19", AFTER, whole},
        {"unsatisfiable range, If-Range fails", "bytes=5000-", "\"x\"", whole},
    };
    const char* names[] = {"absent", "holds", "fails"};
    // Four conditions in three states give 81 combinations. With 7 range requests and 2 methods,
    // that makes 1134 calls.
    for (TState ifMatch : {Absent, Holds, Fails})
        for (TState ifUnmodifiedSince : {Absent, Holds, Fails})
            for (TState ifNoneMatch : {Absent, Holds, Fails})
                for (TState ifModifiedSince : {Absent, Holds, Fails})
                    for (const auto& range : ranges)
                        for (bool isGet : {true, false}) {
                            // A "holding" If-None-Match or If-Modified-Since lets the request go on:
                            // the client's copy is not the current one.
                            const TConditionalFields fields{
                                .IfMatch = value(ifMatch, "\"x\", " + TAG, "\"x\""),
                                .IfNoneMatch = value(ifNoneMatch, "\"x\"", "W/" + TAG),
                                .IfModifiedSince = value(ifModifiedSince, BEFORE, AT),
                                .IfUnmodifiedSince = value(ifUnmodifiedSince, AFTER, BEFORE),
                                .IfRange = range.ifRange,
                                .Range = range.range,
                            };
                            // 1: If-Match; 2: If-Unmodified-Since, only without If-Match; 3:
                            // If-None-Match; 4: If-Modified-Since, only without If-None-Match; 5:
                            // If-Range and Range, on GET only.
                            TFileAnswer expected = isGet ? range.answer : whole;
                            // The expected answer is worked out independently of the tested
                            // function. If If-Match holds and If-Unmodified-Since fails, the first
                            // test is false because If-Match is present. If If-None-Match then
                            // holds while If-Modified-Since fails, the second is false too, and
                            // the range answer stands. The 412 test has to come first, since a
                            // request can fail both kinds of condition.
                            if (ifMatch == Fails || (ifMatch == Absent && ifUnmodifiedSince == Fails))
                                expected = {412};
                            else if (ifNoneMatch == Fails ||
                                     (ifNoneMatch == Absent && ifModifiedSince == Fails))
                                expected = {304};
                            // The trace names all the inputs, because a failing line number alone
                            // would not tell which of the combinations went wrong.
                            SCOPED_TRACE(std::string("If-Match ") + names[ifMatch] +
                                         ", If-Unmodified-Since " + names[ifUnmodifiedSince] +
                                         ", If-None-Match " + names[ifNoneMatch] + ", If-Modified-Since " +
                                         names[ifModifiedSince] + ", " + range.what +
                                         (isGet ? ", GET" : ", HEAD"));
                            const auto answer = DecideFileAnswer(isGet, fields, FILE_);
                            // The whole answer is compared, not just its status, so a 304 or 412
                            // must not carry a leftover range position or length.
                            EXPECT_EQ(answer, expected)
                                << answer.Status << " " << answer.First << "+" << answer.Length;
                        }
}

// An end past the file is clamped: bytes=500-5000 of 1000 bytes starts at 500 and gives 500 bytes.
// A suffix counts from the end, so bytes=-10 starts at 990, and a suffix longer than the file
// gives all of it, still as 206. A start at or past the end, or a suffix of zero, is 416. An empty
// file has no byte to send, so even bytes=0-0 is 416.
TEST(ConditionalRequest, Ranges) {
    struct RangeCase {
        std::string range;
        TFileAnswer expected;
        uint64_t size = 1000;
    };
    const TFileAnswer whole{200, 0, 1000};
    // Two rows guard against overflow. 18446744073709551615 is the largest 64-bit value, so adding
    // one to get a length would wrap to 0, and the longer number does not fit in 64 bits at all.
    // As an end, both must act as a very large position and be clamped; as a start, an oversized
    // number gives 416. A trailing comma adds only an empty list element, so bytes=0-9, is still a
    // single range.
    const std::vector<RangeCase> cases = {
        {"bytes=0-9", {206, 0, 10}},
        {"bytes=0-0", {206, 0, 1}},
        {"bytes=990-", {206, 990, 10}},
        {"bytes=999-999", {206, 999, 1}},
        {"bytes=500-5000", {206, 500, 500}},
        {"bytes=0-18446744073709551615", {206, 0, 1000}},
        {"bytes=0-99999999999999999999999", {206, 0, 1000}},
        {"bytes=-10", {206, 990, 10}},
        {"bytes=-2000", {206, 0, 1000}},
        {"BYTES=0-9", {206, 0, 10}},
        {"bytes = 0-9", {206, 0, 10}},
        {"bytes=0-9,", {206, 0, 10}},
        {"bytes=1000-", {416}},
        {"bytes=1000-2000", {416}},
        {"bytes=99999999999999999999999-", {416}},
        {"bytes=-0", {416}},
        {"bytes=0-0", {416}, 0},
        {"bytes=-1", {416}, 0},
        // Several ranges get the whole file, satisfiable or not.
        {"bytes=0-1,5-6", whole},
        {"bytes=0-1, 2000-3000", whole},
        {"bytes=2000-3000,4000-", whole},
        // Not understood: ignored.
        {"bytes=5-1", whole},
        {"bytes=", whole},
        {"bytes=-", whole},
        {"bytes=a-b", whole},
        {"bytes=0-9x", whole},
        {"bytes=+1-2", whole},
        {"bytes 0-9", whole},
        {"items=0-9", whole},
        {"bytes=0-1,x", whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range + " of " + std::to_string(c.size));
        const TFileValidators file{TAG, T, c.size};
        const auto answer = DecideFileAnswer(true, {.Range = c.range}, file);
        // A whole-file answer takes its length from the row's own size, so a row with another size
        // could still use the shared whole value.
        const TFileAnswer expected = c.expected.Status == 200 ? TFileAnswer{200, 0, c.size} : c.expected;
        EXPECT_EQ(answer, expected) << answer.Status << " " << answer.First << "+" << answer.Length;
        // HEAD never gets a part.
        EXPECT_EQ(DecideFileAnswer(false, {.Range = c.range}, file), (TFileAnswer{200, 0, c.size}));
    }
}

TEST(ConditionalRequest, HttpDatesInTheThreeForms) {
    // The third form pads a one-digit day with a space, so its two spaces before the 6 are
    // required. The same text with a single space is among the rejected ones below. Blanks around
    // the whole date are accepted.
    for (const std::string text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                   "Sun Nov  6 08:49:37 1994", " Sun, 06 Nov 1994 08:49:37 GMT "})
        EXPECT_EQ(ParseHttpDate(text), T) << text;
    // A two-digit year has to be assigned to a century: 37 is read as 2037 here, while 94 above is
    // read as 1994.
    EXPECT_EQ(ParseHttpDate("Thursday, 01-Jan-37 00:00:00 GMT"), std::time_t(2114380800));
    EXPECT_EQ(ParseHttpDate("Thu Jan 13 00:00:00 2000"), std::time_t(947721600));
    for (const std::string text :
         {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
          "Sun, 06 Now 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
          "Sun Nov 6 08:49:37 1994", "1994-11-06T08:49:37Z", "784111777", "Sun, 06 Nov 1994 08:49:37 GMTx"})
        EXPECT_EQ(ParseHttpDate(text), std::nullopt) << text;
    // The formatter agrees with the C library's calendar, and the parser reads back what it writes.
    for (std::time_t time = -2208988800; time < 4102444800; time += 7 * 86400 + 3671) {
        // The loop begins at a negative time, so dates before 1970 are covered. Each step adds a
        // week plus 3671 seconds, that is 1 hour, 1 minute and 11 seconds, so the time of day
        // shifts with every step and the weekday changes as the shifts add up.
        std::tm parts{};
        ::gmtime_r(&time, &parts);
        char expected[40];
        // The day and month names that strftime writes follow the C locale settings. They are the
        // English ones HTTP needs as long as the test program stays in the default "C" locale.
        std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        // ASSERT ends the test at the first mismatch, since one calendar error could otherwise be
        // reported thousands of times.
        ASSERT_EQ(HttpDate(time), expected) << time;
        ASSERT_EQ(ParseHttpDate(expected), time) << expected;
    }
}

TEST(ConditionalRequest, EntityTagsAndFields) {
    // The parts are hexadecimal: inode 0x1f, size 1000 = 3e8, and the time in nanoseconds, 1 *
    // 1000000000 + 5 = 3b9aca05.
    EXPECT_EQ(FileEntityTag(0x1f, 1000, 1, 5), "\"1f-3e8-3b9aca05\"");
    EXPECT_NE(FileEntityTag(1, 1000, 1, 5), FileEntityTag(1, 1000, 1, 6)); // nanoseconds count
    EXPECT_NE(FileEntityTag(1, 1000, 1, 5), FileEntityTag(2, 1000, 1, 5)); // so does the inode
    EXPECT_TRUE(EntityTagListMatches("W/\"a\"", "W/\"a\"", false));
    // Strong comparison refuses a weak tag even when both sides are identical, whereas the weak
    // comparison above accepts the pair.
    EXPECT_FALSE(EntityTagListMatches("W/\"a\"", "W/\"a\"", true));
    // The listed tag lacks its closing quote, so it is not a tag and matches nothing.
    EXPECT_FALSE(EntityTagListMatches("\"a", "\"a\"", false));
    // Unreadable text at the end of the list does not cancel a match found before it.
    EXPECT_TRUE(EntityTagListMatches("\"b\", \"a\", junk", "\"a\"", true));

    THttpHeaders headers;
    headers.Add("If-None-Match", "\"a\"");
    // The different spelling shows that field names are compared without regard to case, so both
    // lines contribute to one list.
    headers.Add("if-none-match", "\"b\"");
    headers.Add("Range", "bytes=0-1");
    headers.Add("Range", "bytes=5-6");
    const auto fields = ConditionalFieldsOf(headers);
    EXPECT_EQ(fields.IfNoneMatch, "\"a\", \"b\"");
    // Range is not joined with its repetition. Joining would produce a request for several ranges,
    // which is answered with the whole file.
    EXPECT_EQ(fields.Range, "bytes=0-1");
    // A field that was not sent stays an empty optional, which DecideFileAnswer needs to tell
    // absence from failure.
    EXPECT_FALSE(fields.IfMatch);
    EXPECT_FALSE(fields.IfRange);

    // Every field at once, among others of the same length: lists join, the rest keep their first.
    THttpHeaders all;
    // Each date field is followed by an unreadable second value, so joining them or keeping the
    // last one would show up in the checks below.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"If-Match", "\"m\""},
             {"If-Range", "\"r\""},
             {"Accept", "*/*"},
             {"IF-MATCH", "\"n\""},
             {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"},
             {"If-Modified-Since", "later"},
             {"If-Unmodified-Since", "Mon, 07 Nov 1994 08:49:37 GMT"},
             {"If-Unmodified-Since", "later"},
             {"If-Range", "later"},
             {"X-Range", "x"},
             {"Range", "bytes=1-"}})
        all.Add(name, value);
    const auto each = ConditionalFieldsOf(all);
    EXPECT_EQ(each.IfMatch, "\"m\", \"n\"");
    EXPECT_EQ(each.IfRange, "\"r\"");
    EXPECT_EQ(each.IfModifiedSince, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(each.IfUnmodifiedSince, "Mon, 07 Nov 1994 08:49:37 GMT");
    // X-Range was added before Range, so a lookup that matched only the end of a name would have
    // returned x.
    EXPECT_EQ(each.Range, "bytes=1-");
    EXPECT_FALSE(each.IfNoneMatch);
}

} // namespace
