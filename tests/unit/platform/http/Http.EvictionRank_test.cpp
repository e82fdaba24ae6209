#include "platform/http/Http.EvictionRank.h"

#include <gtest/gtest.h>

using TStall = THttpEvictionRank::TStall;

// The kind of stall orders before the time, the older first within a kind, and a busy connection
// is never chosen (rank 0).
TEST(HttpEvictionRank, KindFirstThenTheOlderAndBusyNever) {
    THttpEvictionRank rank;
    EXPECT_EQ(rank.Value(), 0);
    auto of = [&](TStall kind, int64_t since) {
        rank.MarkStalled(kind, since);
        return rank.Value();
    };
    const int64_t oldIncomplete = of(TStall::Incomplete, 100), newIncomplete = of(TStall::Incomplete, 200);
    const int64_t oldIdle = of(TStall::Idle, 50), newIdle = of(TStall::Idle, 300);
    const int64_t reading = of(TStall::Reading, 1);
    EXPECT_LT(oldIncomplete, newIncomplete);
    EXPECT_LT(newIncomplete, oldIdle);
    EXPECT_LT(oldIdle, newIdle);
    EXPECT_LT(newIdle, reading);
    EXPECT_GT(oldIncomplete, 0);
    // Now is later than any time given before; a time past the field's room stays within its kind.
    EXPECT_GT(of(TStall::Incomplete, 0), newIncomplete);
    EXPECT_LT(of(TStall::Incomplete, INT64_MAX), oldIdle);
    rank.MarkBusy();
    EXPECT_EQ(rank.Value(), 0);
}
