/*
 * Checks how a request target is split into path, query and fragment, and how a raw path turns
 * into the segments that routes are matched by. The raw parts keep their percent escapes and the
 * decoded ones stand beside them.
 */
#include "platform/http/Http.RequestTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

TEST(HttpRequestTarget, PartsOfATarget) {
    THttpRequest request;
    // %20 and %31 are decoded in Path and Query, but a plus sign stays a plus sign and is not read
    // as a space.
    SplitTarget("/a%20b/c?x=%31&y=a+b#frag", request);
    EXPECT_EQ(request.RawPath, "/a%20b/c");
    EXPECT_EQ(request.Path, "/a b/c");
    EXPECT_EQ(request.RawQuery, "?x=%31&y=a+b");
    EXPECT_EQ(request.Query, "?x=1&y=a+b");
    EXPECT_EQ(request.Fragment, "#frag");
    SplitTarget("http://example.org:81/p?q", request);
    EXPECT_EQ(request.RawPath, "/p");
    EXPECT_EQ(request.RawQuery, "?q");
}

TEST(HttpRequestTarget, PartsOfOneRequestWrittenOverThoseOfTheOneBefore) {
    // One vector and one request take path after path, as a connection's do; nothing of a longer
    // path or a fuller target before may remain.
    const char* const targets[] = {
        "/Korvl/Brenmoor/App/a%2Fb/Index.html?x=%31#top", "/korvl/x/", "/", "/A//b//", "/only", ""};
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
        RouteSegmentsInto(request.RawPath, segments);
        EXPECT_EQ(segments, RouteSegments(fresh.RawPath));
    }
    // Segments are lower-cased and one trailing slash is dropped: "/A//b//" splits into A, "", b,
    // "", "" and loses only the last.
    EXPECT_EQ(RouteSegments("/A//b//"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(RouteSegments("/Korvl/a%2Fb/"), (std::vector<std::string>{"korvl", "a/b"}));
}
