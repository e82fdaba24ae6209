/*
 * Covers percent-decoding, splitting a raw path into segments, reading the authority from the Host
 * header, and the ordered, case-insensitive header list.
 */
#include <gtest/gtest.h>

#include "platform/http/HttpRequest.h"

TEST(HttpRequest, PercentDecode) {
    // Broken escapes stay as they are: in "%%41" the first "%" has no two hex digits after it, so
    // it is kept and "%41" becomes "A".
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b", "a b"},   {"%41%62", "Ab"},       {"a+b", "a+b"},     {"100%", "100%"}, {"%4", "%4"},
        {"%zz%2f", "%zz/"}, {"%C3%A9", "\xC3\xA9"}, {"%0d%0A", "\r\n"}, {"", ""},         {"%%41", "%A"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(PercentDecode(in), out) << in;
}

TEST(HttpRequest, PathSegmentsAndAuthority) {
    // Splitting comes before decoding, so "%2F" stays inside its segment. Inner and trailing empty
    // segments are kept.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"/", {}},
        {"", {}},
        {"/korvl/brenmoor/auth", {"korvl", "brenmoor", "auth"}},
        {"/a//b/", {"a", "", "b", ""}},
        {"/a%2Fb/c%20d", {"a/b", "c d"}},
    };
    for (const auto& [path, segments] : cases) {
        THttpRequest request;
        request.RawPath = path;
        EXPECT_EQ(request.PathSegments(), segments) << path;
    }
    THttpRequest request;
    EXPECT_EQ(request.Authority(), "");
    request.Headers.Add("host", "example.org:2004");
    EXPECT_EQ(request.Authority(), "example.org:2004");
}

TEST(HttpHeaders, CaseInsensitiveNamesKeepOrder) {
    THttpHeaders headers;
    headers.Add("Vary", "Origin");
    headers.Add("X-One", "1");
    headers.Add("vary", "Accept");
    EXPECT_EQ(headers.Get("VARY"), "Origin");
    EXPECT_FALSE(headers.Get("missing"));
    // Set overwrites the first match in place, keeps its spelling "Vary" and drops the later
    // duplicate, so three fields become two.
    headers.Set("VARY", "All");
    ASSERT_EQ(headers.Fields().size(), 2u);
    EXPECT_EQ(headers.Fields()[0], (THttpHeaders::Field{"Vary", "All"}));
    headers.Set("New", "n");
    EXPECT_EQ(headers.Fields().back().first, "New");
    headers.Remove("x-one");
    EXPECT_FALSE(headers.Has("X-One"));
    EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(EqualsIgnoreCase("Content-Length", "Content-Lengt"));
}
