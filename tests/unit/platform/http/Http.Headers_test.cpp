/*
 * Checks the ordered list of header fields, looked up without regard to case and also writable by
 * position, so that a list can be filled again over its old fields.
 */
#include <gtest/gtest.h>

#include "platform/http/Http.Headers.h"

// Get returns the first of several equal names. Set writes over the first Vary, spelling included,
// and drops the later one, so three fields become two; a name not yet there goes to the end.
TEST(HttpHeaders, CaseInsensitiveNamesKeepOrder) {
    THttpHeaders headers;
    headers.Add("Vary", "Origin");
    headers.Add("X-One", "1");
    headers.Add("vary", "Accept");
    EXPECT_EQ(headers.Get("VARY"), "Origin");
    EXPECT_FALSE(headers.Get("missing"));
    headers.Set("VARY", "All");
    ASSERT_EQ(headers.Fields().size(), 2u);
    EXPECT_EQ(headers.Fields()[0], (THttpHeaders::Field{"Vary", "All"}));
    headers.Set("New", "n");
    EXPECT_EQ(headers.Fields().back().first, "New");
    headers.Remove("x-one");
    EXPECT_FALSE(headers.Has("X-One"));
}

TEST(HttpHeaders, FieldsWrittenOverInPlace) {
    THttpHeaders headers;
    headers.Add("Accept", "a long value that does not fit in place");
    headers.Add("Host", "h");
    headers.Add("Cookie", "c");
    headers.SetAt(0, "host", "example.org");
    headers.SetAt(1, "User-Agent", "u");
    // Two of the three fields were written over; this drops Cookie, the one left from before.
    headers.Truncate(2);
    EXPECT_EQ(headers.Fields(), (THttpHeaders::FieldList{{"host", "example.org"}, {"User-Agent", "u"}}));
    headers.SetAt(2, "Accept", "*/*"); // one past the end adds
    headers.Truncate(5);               // more than there are keeps them all
    ASSERT_EQ(headers.Fields().size(), 3u);
    EXPECT_EQ(headers.Get("accept"), "*/*");
    headers.Truncate(0);
    EXPECT_TRUE(headers.Empty());
}
