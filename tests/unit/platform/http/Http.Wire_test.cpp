/*
 * Feeds literal strings and numbers to the HTTP parsing, formatting and validation functions and
 * compares the results, without opening a socket. Bad input surfaces in three ways: ParseBaseUrl
 * throws, ParseContentLength returns -1 and the validators return false. The last test instead
 * reuses its output objects from call to call and compares them with freshly made ones.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "platform/http/Http.Date.h"
#include "platform/http/Http.Wire.h"
#include "platform/os/Os.Exception.h"

TEST(HttpWire, BaseUrlsAndPrefixes) {
    struct Case {
        const char* url;
        const char* prefix;
    };
    // The host gives way to "+", the scheme comes out in lower case, a missing port becomes 80 and
    // a missing path "/". Escapes such as %20 stay encoded.
    const Case cases[] = {
        {"http://localhost:2004/korvl/brenmoor/auth", "http://+:2004/korvl/brenmoor/auth"},
        {"HTTP://example.org/", "http://+:80/"},
        {"http://[::1]:8080", "http://+:8080/"},
        {"http://host:2004/a%20b/", "http://+:2004/a%20b/"},
    };
    for (const auto& c : cases) {
        THttpBaseUrl url = ParseBaseUrl(c.url);
        EXPECT_EQ(FormatPrefix(url, url.Port), c.prefix) << c.url;
    }
    // In order: no scheme, an empty host, a port above 65535, and a port with a letter in it.
    for (const char* bad : {"localhost:2004/x", "http://:80/", "http://host:99999/", "http://host:8a/"})
        EXPECT_THROW(ParseBaseUrl(bad), Exception) << bad;
}

TEST(HttpWire, TargetsAndDates) {
    THttpRequest request;
    // The raw parts keep their escapes while Path and Query are decoded, so %31 becomes 1. A "+"
    // stays a plus sign. Query and fragment keep their leading "?" and "#".
    SplitTarget("/a%20b/c?x=%31&y=a+b#frag", request);
    EXPECT_EQ(request.RawPath, "/a%20b/c");
    EXPECT_EQ(request.Path, "/a b/c");
    EXPECT_EQ(request.RawQuery, "?x=%31&y=a+b");
    EXPECT_EQ(request.Query, "?x=1&y=a+b");
    EXPECT_EQ(request.Fragment, "#frag");
    // In absolute form the scheme, host and port are left out of the path.
    SplitTarget("http://example.org:81/p?q", request);
    EXPECT_EQ(request.RawPath, "/p");
    EXPECT_EQ(request.RawQuery, "?q");
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // 2000 is a leap year because it divides by 400, so 29 February must exist.
    EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(HttpDate(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
}

TEST(HttpWire, ContentLengthValues) {
    // Since 0 is a valid length, -1 marks a refusal. Eighteen nines pass, but 10^18 is refused
    // although int64_t could hold it. Leading zeros don't use up that limit: the longer string
    // ending in 42 still gives 42.
    const std::pair<const char*, int64_t> cases[] = {
        {"0", 0},
        {"1234", 1234},
        {"007", 7},
        {"999999999999999999", 999999999999999999},
        {"", -1},
        {"-1", -1},
        {"+5", -1},
        {"1 2", -1},
        {"0x10", -1},
        {"1000000000000000000", -1},
        {"000000000000000000000042", 42},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseContentLength(text), value) << text;
}

TEST(HttpWire, StatusesThatCarryABody) {
    // 199 and 200 sit on either side of the boundary where bodies begin.
    const std::pair<int, bool> cases[] = {
        {100, false}, {101, false}, {199, false}, {200, true}, {201, true}, {204, false}, {205, true},
        {206, true},  {301, true},  {304, false}, {404, true}, {500, true}, {503, true},
    };
    for (const auto& [status, carries] : cases)
        EXPECT_EQ(StatusCarriesBody(status), carries) << status;
}

TEST(HttpWire, HostsAndRequestTargets) {
    struct HostCase {
        const char* host;
        bool valid;
    };
    // An empty host and an empty port both pass. Ports end at 65535, IPv6 needs its brackets, and
    // a percent sign needs two hex digits after it.
    const HostCase hosts[] = {
        {"localhost", true},
        {"localhost:2004", true},
        {"127.0.0.1:80", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"[2001:db8::7]:1", true},
        {"[v7.a:b]", true},
        {"xn--bcher-kva.example", true},
        {"a%20b", true},
        {"h:", true},
        {"", true},
        {"h:65535", true},
        {"evil.com/@x", false},
        {"a b", false},
        {"u@h", false},
        {"h:65536", false},
        {"h:123456", false},
        {"h:8o", false},
        {"h:1:2", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[not-v6]", false},
        {"[v.x]", false},
        {"::1", false},
        {"a%2", false},
        {"a%zz", false},
        {"h\\x", false},
        {"h\"", false},
        {"h#", false},
    };
    for (const auto& c : hosts) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsValidHostPort(c.host), c.valid);
    }
    struct TargetCase {
        const char* method;
        const char* target;
        bool valid;
    };
    // "*" goes with OPTIONS alone. An absolute target needs the http scheme, in either case, and a
    // non-empty host, though IsValidHostPort accepts an empty one.
    const TargetCase targets[] = {
        {"GET", "/", true},
        {"GET", "/korvl/brenmoor/app/sub?x=1", true},
        {"GET", "//sub", true},
        {"GET", "http://h/a", true},
        {"GET", "HTTP://h:2004/a?q", true},
        {"GET", "http://h", true},
        {"GET", "http://h?q", true},
        {"GET", "http://[::1]:1/", true},
        {"OPTIONS", "*", true},
        {"GET", "*", false},
        {"OPTIONS", "*/a", false},
        {"GET", "korvl/brenmoor/app/sub", false},
        {"GET", "", false},
        {"GET", "?q", false},
        {"GET", "https://h/a", false},
        {"GET", "ftp://h/a", false},
        {"GET", "http:/a", false},
        {"GET", "http:///a", false},
        {"GET", "http://:80/a", false},
        {"GET", "http://u@h/a", false},
        {"GET", "http://evil.com\\@h/a", false},
        {"CONNECT", "h:443", false},
    };
    for (const auto& c : targets) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(IsValidRequestTarget(c.method, c.target), c.valid);
    }
}

TEST(HttpWire, PartsOfOneRequestWrittenOverThoseOfTheOneBefore) {
    // One vector and one request take path after path, as a connection's do; nothing of a longer
    // path or a fuller target before may remain.
    const char* const targets[] = {
        "/Korvl/Brenmoor/App/a%2Fb/Index.html?x=%31#top", "/korvl/x/", "/", "/A//b//", "/only", ""};
    // Both must outlive the loop body; declared inside it, they would start empty and leftovers
    // could never show.
    std::vector<std::string> segments;
    THttpRequest request;
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        THttpRequest fresh;
        SplitTarget(target, fresh);
        SplitTarget(target, request);
        EXPECT_EQ(
            std::tie(request.Target, request.RawPath, request.Path, request.RawQuery, request.Query,
                     request.Fragment),
            std::tie(fresh.Target, fresh.RawPath, fresh.Path, fresh.RawQuery, fresh.Query, fresh.Fragment));
        // The first path has five segments and the second two, so a vector that isn't cut back
        // would keep three old ones.
        RouteSegmentsInto(request.RawPath, segments);
        EXPECT_EQ(segments, RouteSegments(fresh.RawPath));
    }
    // Segments are lower-cased. Each slash after the first closes a segment, so a doubled slash
    // yields an empty one but a single trailing slash adds nothing.
    EXPECT_EQ(RouteSegments("/A//b//"), (std::vector<std::string>{"a", "", "b", ""}));
    // Splitting comes before decoding, so %2F ends up as a slash inside one segment instead of
    // dividing it.
    EXPECT_EQ(RouteSegments("/Korvl/a%2Fb/"), (std::vector<std::string>{"korvl", "a/b"}));
}
