/*
 * Checks that a base URL parses and formats as a listening prefix with a wildcard host, and that
 * malformed URLs throw.
 */
#include "platform/http/Http.BaseUrl.h"

#include <gtest/gtest.h>

#include "platform/os/Os.Exception.h"

TEST(HttpBaseUrl, BaseUrlsAndPrefixes) {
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
