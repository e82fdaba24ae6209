/*
 * Tests the login throttle, which counts failed logins per user name and per address over a
 * sliding minute. RecordFailure adds to both counts, RecordSuccess clears the name's, and Check
 * returns 0 to let a login through or the seconds to wait. The time is passed in with each call,
 * so the tests move through the window without sleeping. They also cover the log lines written on
 * refusal and the upper bound on remembered keys.
 */
#include "services/Auth.LoginThrottle.h"

#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace std::chrono_literals;
using TClock = TFailureWindow::TClock;

// The first number is the limit of failures per name, the second the limit per address.
const TLoginThrottle::TLimits LIMITS{10, 100};
const std::string HOME = "192.0.2.1";

// A point in time on a whole second, so that the window's seconds are easy to follow.
TClock::time_point Start() {
    return TClock::time_point(
        std::chrono::duration_cast<std::chrono::seconds>(TClock::now().time_since_epoch()));
}

TEST(LoginThrottle, TheEleventhFailureWithinAMinuteIsRefusedUntilTheOldestLeavesTheWindow) {
    TLoginThrottle throttle;
    const auto t0 = Start();
    // Ten failures, one per second from t0 on.
    for (int i = 0; i < 10; ++i) {
        // Check comes before the failure is recorded, so even the tenth attempt passes: only nine
        // failures are counted at that moment.
        EXPECT_EQ(throttle.Check("alice", HOME, LIMITS, t0 + i * 1s), 0) << i;
        throttle.RecordFailure("alice", HOME, t0 + i * 1s);
    }
    // The first failure leaves after 60 seconds, so at 10 s the wait is 50. At 59.9 s the
    // remaining tenth is rounded up to 1, never down to 0, and at exactly 60 s it has left. "bob"
    // passes because ten failures from the address are far below 100.
    struct Case {
        const char* what;
        std::string name, address;
        TClock::duration at;
        int retryAfter;
    } cases[] = {
        {"the name, right after", "alice", HOME, 10s, 50},
        {"the name in other letter case, trailing blanks", "ALICE  ", HOME, 10s, 50},
        {"the name from another address", "alice", "198.51.100.7", 10s, 50},
        {"another name from the same address", "bob", HOME, 10s, 0},
        {"the name just before the first failure leaves", "alice", HOME, 59s + 900ms, 1},
        {"the name once the first failure has left", "alice", HOME, 60s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(throttle.Check(c.name, c.address, LIMITS, t0 + c.at), c.retryAfter);
    }
    // One more failure fills the window again, until the second oldest leaves it.
    throttle.RecordFailure("alice", HOME, t0 + 60s);
    // The window now holds the failures of seconds 1 to 9 and the one of second 60, ten in all.
    // The oldest leaves at 61, one second away.
    EXPECT_EQ(throttle.Check("alice", HOME, LIMITS, t0 + 60s), 1);
    EXPECT_EQ(throttle.Check("alice", HOME, LIMITS, t0 + 61s), 0);
    // After a quiet minute nothing is left.
    EXPECT_EQ(throttle.Check("alice", HOME, LIMITS, t0 + 200s), 0);
}

TEST(LoginThrottle, ASuccessClearsTheNameButNotTheAddress) {
    TLoginThrottle throttle;
    const auto t0 = Start();
    for (int i = 0; i < 10; ++i)
        throttle.RecordFailure("carol", HOME, t0);
    ASSERT_GT(throttle.Check("carol", HOME, LIMITS, t0), 0);
    throttle.RecordSuccess("Carol");
    EXPECT_EQ(throttle.Check("carol", HOME, LIMITS, t0), 0);

    const TLoginThrottle::TLimits tight{10, 3};
    for (int i = 0; i < 3; ++i)
        throttle.RecordFailure("dave" + std::to_string(i), HOME, t0);
    throttle.RecordSuccess("dave0");
    // The address keeps its three failures although dave0 logged in, so a name never seen before
    // has to wait 60 - 5 = 55 seconds.
    EXPECT_EQ(throttle.Check("erin", HOME, tight, t0 + 5s), 55);
    EXPECT_EQ(throttle.Check("erin", "198.51.100.7", tight, t0 + 5s), 0);
    EXPECT_EQ(throttle.Check("erin", "", tight, t0 + 5s), 0);     // no address known: names only
    EXPECT_EQ(throttle.Check("erin", HOME, {10, 0}, t0 + 5s), 0); // 0 switches the limit off
}

TEST(LoginThrottle, OneLogLinePerNameOrAddressAndWindow) {
    auto log = AttachCapturedLog();
    TLoginThrottle throttle;
    const auto t0 = Start();
    // With these limits two failures fill the name "frank", and the third one, for "grace", fills
    // the address. Both are over the limit in the checks below.
    const TLoginThrottle::TLimits limits{2, 3};
    for (const char* name : {"frank", "frank", "grace"})
        throttle.RecordFailure(name, HOME, t0);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(throttle.Check("frank", HOME, limits, t0 + 1s), 0);
    EXPECT_EQ(log->AtLevel(2),
              (std::vector<std::string>{"Login throttled: too many failed logins from address " + HOME,
                                        "Login throttled: too many failed logins for user \"frank\""}));
    // The window clears, and a new one fills: one line again.
    log->Clear();
    EXPECT_EQ(throttle.Check("frank", HOME, limits, t0 + 60s), 0);
    // The newline is part of the name and must appear in the log as the two characters \n, so that
    // a name cannot start a log line of its own. The checks pass no address, so only the name is
    // reported.
    throttle.RecordFailure("frank\n", HOME, t0 + 61s);
    throttle.RecordFailure("frank\n", HOME, t0 + 61s);
    EXPECT_GT(throttle.Check("frank\n", "", limits, t0 + 62s), 0);
    EXPECT_GT(throttle.Check("frank\n", "", limits, t0 + 63s), 0);
    EXPECT_EQ(log->AtLevel(2),
              std::vector<std::string>{"Login throttled: too many failed logins for user \"frank\\n\""});
}

TEST(LoginThrottle, AFloodOfRandomNamesKeepsTheTablesBounded) {
    TLoginThrottle throttle;
    const auto t0 = Start();
    for (int i = 0; i < 10; ++i)
        throttle.RecordFailure("target", HOME, t0);
    std::mt19937_64 random(42);
    std::string longName(1000, 'x'); // a long name costs no more than a short one
    for (int i = 0; i < 100000; ++i) {
        const auto r = random();
        // The underscores pad shorter numbers, so exactly 16 characters are replaced each time and
        // the name stays 1000 long.
        longName.replace(0, 16, std::to_string(r) + "________________", 0, 16);
        // Even rounds use the long name, odd ones the bare number. The three last parts of the
        // address are the bytes of i, for example 1, 17 and 112 for 70000, so no address repeats.
        throttle.RecordFailure(i % 2 ? std::to_string(r) : longName,
                               "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                                   std::to_string(i & 255),
                               t0 + 1s);
    }
    EXPECT_EQ(throttle.NameKeys(), TLoginThrottle::MAX_KEYS);
    EXPECT_EQ(throttle.AddressKeys(), TLoginThrottle::MAX_KEYS);
    // The oldest went first: the target's count is gone, the newest names still count.
    EXPECT_EQ(throttle.Check("target", "", LIMITS, t0 + 2s), 0);
    for (int i = 0; i < 9; ++i)
        throttle.RecordFailure("newest", "", t0 + 2s);
    // Nine failures still pass; the tenth then gives the full 60 seconds. New names are thus
    // counted correctly even while the table is full.
    EXPECT_EQ(throttle.Check("newest", "", LIMITS, t0 + 2s), 0);
    throttle.RecordFailure("newest", "", t0 + 2s);
    EXPECT_EQ(throttle.Check("newest", "", LIMITS, t0 + 2s), 60);
}

} // namespace
