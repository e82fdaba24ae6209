#include <gtest/gtest.h>

#include "platform/http/Http.Wire.h"
#include "platform/os/Exception.h"

TEST(HttpWire, BaseUrlsAndPrefixes) {
    struct Case {
        const char* url;
        const char* prefix;
    };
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
    for (const char* bad : {"localhost:2004/x", "http://:80/", "http://host:99999/", "http://host:8a/"})
        EXPECT_THROW(ParseBaseUrl(bad), Exception) << bad;
}

TEST(HttpWire, LongestSegmentWisePrefixIgnoringCase) {
    const std::vector<std::vector<std::string>> prefixes = {
        RouteSegments("/korvl/brenmoor/auth"), RouteSegments("/korvl/brenmoor/"),
        RouteSegments("/korvl/brenmoor/api"), RouteSegments("/")};
    struct Case {
        const char* path;
        int route;
    };
    const Case cases[] = {
        {"/korvl/brenmoor/auth/AuthService/Login", 0},
        {"/KORVL/Brenmoor/AUTH", 0},
        {"/korvl/brenmoor/auth/", 0},
        {"/korvl/brenmoor/a%75th/x", 0},
        {"/korvl/brenmoor/authx", 1},
        {"/korvl/brenmoor", 1},
        {"/korvl/brenmoor/api/ApiService/TestApi", 2},
        {"/korvl/brenmoorx/api", 3},
        {"/", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LongestPrefixMatch(prefixes, RouteSegments(c.path)), c.route) << c.path;
    EXPECT_EQ(LongestPrefixMatch({RouteSegments("/a/b")}, RouteSegments("/a")), -1);
    EXPECT_EQ(LongestPrefixMatch({}, RouteSegments("/a")), -1);
}

TEST(HttpWire, TargetsAndDates) {
    THttpRequest request;
    SplitTarget("/a%20b/c?x=%31&y=a+b#frag", request);
    EXPECT_EQ(request.RawPath, "/a%20b/c");
    EXPECT_EQ(request.Path, "/a b/c");
    EXPECT_EQ(request.RawQuery, "?x=%31&y=a+b");
    EXPECT_EQ(request.Query, "?x=1&y=a+b");
    EXPECT_EQ(request.Fragment, "#frag");
    SplitTarget("http://example.org:81/p?q", request);
    EXPECT_EQ(request.RawPath, "/p");
    EXPECT_EQ(request.RawQuery, "?q");
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}
