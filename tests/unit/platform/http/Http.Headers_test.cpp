/*
 * Checks that header names match whatever their case, while the fields keep their order.
 */
#include <gtest/gtest.h>

#include "platform/http/Http.Headers.h"

TEST(HttpHeaders, CaseInsensitiveNamesKeepOrder) {
    THttpHeaders headers;
    headers.Add("Vary", "Origin");
    headers.Add("X-One", "1");
    headers.Add("vary", "Accept");
    EXPECT_EQ(headers.Get("VARY"), "Origin");
    EXPECT_FALSE(headers.Get("missing"));
    headers.Set("VARY", "All");
    // Set replaced the first Vary in place and dropped the second, leaving Vary and X-One.
    ASSERT_EQ(headers.Fields().size(), 2u);
    EXPECT_EQ(headers.Fields()[0], (THttpHeaders::Field{"Vary", "All"}));
    headers.Set("New", "n");
    EXPECT_EQ(headers.Fields().back().first, "New");
    headers.Remove("x-one");
    EXPECT_FALSE(headers.Has("X-One"));
}
