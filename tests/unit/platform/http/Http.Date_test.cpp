#include "platform/http/Http.Date.h"

#include <gtest/gtest.h>

#include <thread>

// The thread's cache answers what HttpDate makes, for two times taken in turn (an answer's Date
// and a file's Last-Modified) and for a third that pushes the older out; another thread has its own.
TEST(HttpDate, TheThreadsCacheAnswersWhatHttpDateMakes) {
    const std::time_t now = 1798761599, file = 784111777, other = 951782400;
    for (int round = 0; round < 3; ++round)
        for (const std::time_t time : {now, file, now, other, file, now})
            ASSERT_EQ(CachedHttpDate(time), HttpDate(time)) << time;
    const std::string& kept = CachedHttpDate(now);
    EXPECT_EQ(CachedHttpDate(file), HttpDate(file));
    EXPECT_EQ(kept, HttpDate(now)); // still valid after one call with another time
    std::thread([&] { EXPECT_EQ(CachedHttpDate(other), HttpDate(other)); }).join();
    EXPECT_EQ(CachedHttpDate(now), "Thu, 31 Dec 2026 23:59:59 GMT");
}

TEST(HttpDate, WritesTheImfFixdateForm) {
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(HttpDate(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
}
