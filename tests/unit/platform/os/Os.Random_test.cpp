/*
 * Checks that random bytes have the requested length and differ between calls, and that a hundred
 * UUIDs are distinct and carry version 4 and its variant digit.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/os/Os.Random.h"

TEST(OsRandom, BytesAndUuids) {
    EXPECT_EQ(RandomBytes(0), "");
    EXPECT_EQ(RandomBytes(32).size(), 32u);
    EXPECT_NE(RandomBytes(32), RandomBytes(32));
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = NewUuidV4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}
