/*
 * Checks the SHA-256 helper against fixed lowercase hex digests; the explicit length 3 keeps the
 * zero byte inside the third text, which a plain literal would end at "a".
 */
#include <gtest/gtest.h>

#include "platform/os/Os.Digest.h"

TEST(OsDigest, Sha256HexOfKnownTexts) {
    const struct {
        std::string_view text;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string_view("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(Sha256Hex(c.text), c.hex);
    }
}
