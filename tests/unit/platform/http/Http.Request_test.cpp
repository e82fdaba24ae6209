/*
 * Checks percent decoding, the splitting of a raw path into segments, and the authority taken from
 * the Host header.
 */
#include <gtest/gtest.h>

#include "platform/http/Http.Request.h"

TEST(HttpRequest, PercentDecode) {
    // An escape without two hex digits stays as it is. In "%%41" the first percent sign is kept
    // and decoding resumes at the next, giving "%A".
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b", "a b"},   {"%41%62", "Ab"},       {"a+b", "a+b"},     {"100%", "100%"}, {"%4", "%4"},
        {"%zz%2f", "%zz/"}, {"%C3%A9", "\xC3\xA9"}, {"%0d%0A", "\r\n"}, {"", ""},         {"%%41", "%A"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(PercentDecode(in), out) << in;
}

TEST(HttpRequest, PathSegmentsAndAuthority) {
    // The path is split before it is decoded, so %2F ends up inside a segment. A trailing slash
    // leaves an empty last segment.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"/", {}},
        {"", {}},
        {"/korvl/brenmoor/auth", {"korvl", "brenmoor", "auth"}},
        {"/a//b/", {"a", "", "b", ""}},
        {"/a%2Fb/c%20d", {"a/b", "c d"}},
        {"/p%2F/q/%41", {"p/", "q", "A"}},
    };
    for (const auto& [path, segments] : cases) {
        THttpRequest request;
        request.RawPath = path;
        EXPECT_EQ(request.PathSegments(), segments) << path;
        // The server's own part: what follows the prefix's segments, nothing when the prefix takes all.
        for (size_t prefix = 0; prefix <= segments.size() + 1; ++prefix) {
            // The last round asks for one segment more than the path has, which must give an empty
            // list.
            request.PrefixSegmentCount = prefix;
            const auto own =
                segments.begin() + static_cast<std::ptrdiff_t>(std::min(prefix, segments.size()));
            EXPECT_EQ(request.OwnSegments(), std::vector<std::string>(own, segments.end()))
                << path << " " << prefix;
        }
    }
    THttpRequest request;
    EXPECT_EQ(request.Authority(), "");
    request.Headers.Add("host", "example.org:2004");
    EXPECT_EQ(request.Authority(), "example.org:2004");
}
