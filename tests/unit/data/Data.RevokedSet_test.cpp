#include "data/Data.RevokedSet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t NOW = 1'800'000'000;

TEST(RevokedSet, RefusesSignedOutTokensAndThoseBelowTheirUsersFloor) {
    TRevokedSet set;
    EXPECT_FALSE(set.Revoked(7, "a", NOW));
    EXPECT_TRUE(set.AddToken(7, "a", NOW, NOW + 60));
    EXPECT_FALSE(set.AddToken(7, "a", NOW, NOW + 60)); // known
    EXPECT_TRUE(set.AddToken(TRevokedSet::NO_USER, "legacy", 0, NOW + 60));
    EXPECT_TRUE(set.AddFloor(8, NOW, NOW + 60));
    struct Case {
        long long user;
        const char* jti;
        int64_t iat;
        bool revoked;
    } cases[] = {
        {7, "a", NOW, true},      {7, "b", NOW, false},
        {9, "a", NOW, false}, // a jti is its user's
        {9, "legacy", NOW, true}, {8, "x", NOW - 1, true},
        {8, "x", NOW, false},     {TRevokedSet::NO_USER, "a", NOW, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.user) + " " + c.jti);
        EXPECT_EQ(set.Revoked(c.user, c.jti, c.iat), c.revoked);
    }
    // A floor covers the user's sign-outs below it; a lower one changes nothing.
    EXPECT_TRUE(set.AddFloor(7, NOW + 1, NOW + 60));
    EXPECT_EQ(set.TokenCount(), 1u); // "legacy" alone
    EXPECT_FALSE(set.AddFloor(7, NOW, NOW + 60));
    EXPECT_FALSE(set.AddToken(7, "c", NOW, NOW + 60));
    EXPECT_TRUE(set.Revoked(7, "c", NOW));
}

// An ended session is listed as one entry of its user, which refuses every token naming it.
TEST(RevokedSet, AnEndedSessionRefusesEveryTokenOfItAndOnlyThose) {
    TRevokedSet set;
    EXPECT_TRUE(set.AddToken(7, "s:one", NOW, NOW + 60));
    struct Case {
        long long user;
        const char* jti;
        const char* session;
        bool revoked;
    } cases[] = {
        {7, "a", "s:one", true}, {7, "b", "s:one", true},  {7, "a", "s:two", false},
        {7, "a", "", false},     {9, "a", "s:one", false}, // a session is its user's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.jti) + " " + c.session);
        EXPECT_EQ(set.Revoked(c.user, c.jti, NOW, c.session), c.revoked);
    }
}

TEST(RevokedSet, PastTheBoundAUsersOlderSignOutsFoldIntoItsFloor) {
    TRevokedSet set;
    const size_t bound = TRevokedSet::MAX_TOKENS_PER_USER;
    for (size_t i = 0; i <= bound; ++i)
        set.AddToken(1, "t" + std::to_string(i), NOW + static_cast<int64_t>(i), NOW + 1000);
    EXPECT_LE(set.TokenCount(), bound);
    EXPECT_GE(set.TokenCount(), bound / 2);
    // Every sign-out stays refused, listed or under the floor; the user's later tokens are not.
    for (size_t i = 0; i <= bound; ++i)
        EXPECT_TRUE(set.Revoked(1, "t" + std::to_string(i), NOW + static_cast<int64_t>(i))) << i;
    EXPECT_FALSE(set.Revoked(1, "new", NOW + static_cast<int64_t>(bound) + 1));
    // Another user is untouched.
    EXPECT_FALSE(set.Revoked(2, "t0", NOW));

    // All in one second: the floor takes them all.
    TRevokedSet same;
    for (size_t i = 0; i < bound * 10; ++i)
        same.AddToken(1, "s" + std::to_string(i), NOW, NOW + 1000);
    EXPECT_LE(same.TokenCount(), bound);
    EXPECT_TRUE(same.Revoked(1, "s0", NOW));
    EXPECT_FALSE(same.Revoked(1, "later", NOW + 1));
}

TEST(RevokedSet, PruneDropsWhatRefusesNothingAndSaveLoadKeepsTheRest) {
    TRevokedSet set;
    set.AddToken(1, "gone", NOW, NOW - 1);
    set.AddToken(1, "kept", NOW, NOW + 100);
    set.AddFloor(2, NOW, NOW - 1);
    set.AddFloor(3, NOW, NOW + 100);
    set.AddToken(TRevokedSet::NO_USER, "legacy", 0, NOW + 100);
    const uint64_t before = set.Generation();
    set.Prune(NOW);
    EXPECT_NE(set.Generation(), before);
    EXPECT_FALSE(set.Revoked(1, "gone", NOW));
    EXPECT_FALSE(set.Revoked(2, "x", NOW - 5));
    EXPECT_EQ(set.TokenCount(), 2u);

    TRevokedSet loaded;
    const std::string text = set.Save() + "garbage line\nt 1 x\nf 9 10 1\n"; // unreadable, short, expired
    EXPECT_EQ(loaded.Load(text, NOW), 3u);
    EXPECT_TRUE(loaded.Revoked(1, "kept", NOW));
    EXPECT_TRUE(loaded.Revoked(3, "x", NOW - 1));
    EXPECT_TRUE(loaded.Revoked(5, "legacy", NOW));
    EXPECT_FALSE(loaded.Revoked(9, "x", 0));
    EXPECT_EQ(loaded.Save().size(), set.Save().size());
}

} // namespace
