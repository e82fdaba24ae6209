#include "program/App.Readiness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// Waits up to five seconds for the monitor to say want.
bool Becomes(const TReadinessMonitor& monitor, bool want) {
    for (int i = 0; i < 500 && monitor.Ready() != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return monitor.Ready() == want;
}

// Not ready before the first look; then ready only while every check passes, a check that raises
// counting as failed; the monitor follows the checks at every look.
TEST(ReadinessMonitor, FollowsTheChecksLookByLook) {
    std::atomic<bool> databaseUp{true};
    std::atomic<bool> raises{false};
    std::atomic<int> looks{0};
    TReadinessMonitor monitor({{"servers",
                                [&] {
                                    ++looks;
                                    return std::string();
                                }},
                               {"database", [&] { return databaseUp ? std::string() : std::string("down"); }},
                               {"revocations",
                                [&]() -> std::string {
                                    if (raises) throw std::runtime_error("cannot tell");
                                    return "";
                                }}},
                              std::chrono::milliseconds(10));
    EXPECT_TRUE(Becomes(monitor, true));
    databaseUp = false;
    EXPECT_TRUE(Becomes(monitor, false));
    databaseUp = true;
    EXPECT_TRUE(Becomes(monitor, true));
    raises = true;
    EXPECT_TRUE(Becomes(monitor, false));
    EXPECT_GE(looks.load(), 4);
}

} // namespace
