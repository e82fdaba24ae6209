/*
 * Checks the unpadded, URL-safe base64 codec in both directions against fixed pairs, and that
 * decoding yields no value for text the encoder would not write.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/os/Os.Base64.h"

TEST(OsBase64, RoundTripsAndRejectsNonCanonicalText) {
    struct Case {
        std::string data, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"\xFB\xFF\xBF", "-_-_"},
        {"{\"alg\":\"HS256\",\"typ\":\"JWT\"}", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64UrlEncode(c.data), c.text);
        EXPECT_EQ(Base64UrlDecode(c.text), c.data) << c.text;
    }
    // "Zh" differs from "Zg" only in bits that one byte leaves unused; accepting it would give "f"
    // two spellings.
    for (std::string bad : {"Zg==", "Z", "Zm9v+", "Zm9v/", "Zm 9", "Zh"})
        EXPECT_FALSE(Base64UrlDecode(bad).has_value()) << bad;
}
