#include "services/Auth.LoginThrottle.h"

#include "services/Auth.NameFold.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <vector>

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

// One login that fails its password check; answers the wait it was given (0: it went ahead).
int Fail(TLoginThrottle& throttle, const std::string& name, const std::string& address, TClock::time_point at,
         const TLoginThrottle::TLimits& limits = LIMITS) {
    auto attempt = throttle.Begin(name, address, limits, at);
    if (attempt.RetryAfter() == 0) attempt.Failed();
    return attempt.RetryAfter();
}

TEST(LoginThrottle, TheEleventhAttemptWithinAMinuteIsRefusedUntilTheOldestLeavesTheWindow) {
    TLoginThrottle throttle;
    const auto t0 = Start();
    // Ten failures, one per second from t0 on.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Fail(throttle, "alice", HOME, t0 + i * 1s), 0) << i;
    struct Case {
        const char* what;
        std::string name, address;
        TClock::duration at;
        int retryAfter;
    } cases[] = {
        {"the name, right after", "alice", HOME, 10s, 50},
        {"the name in other letter case, trailing blanks", "ALICE  ", HOME, 10s, 50},
        {"the name with accents", "\u00c5l\u00cdc\u00e9", HOME, 10s, 50},
        {"the name from another address", "alice", "198.51.100.7", 10s, 50},
        {"another name from the same address", "bob", HOME, 10s, 0},
        {"the name just before the first failure leaves", "alice", HOME, 59s + 900ms, 1},
        {"the name once the first failure has left", "alice", HOME, 60s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(throttle.Check(c.name, c.address, LIMITS, t0 + c.at), c.retryAfter);
        // Begin gives the same verdict; an attempt that ends without one on its password is taken back.
        EXPECT_EQ(throttle.Begin(c.name, c.address, LIMITS, t0 + c.at).RetryAfter(), c.retryAfter);
    }
    // One more failure fills the window again, until the second oldest leaves it.
    EXPECT_EQ(Fail(throttle, "alice", HOME, t0 + 60s), 0);
    EXPECT_EQ(throttle.Check("alice", HOME, LIMITS, t0 + 60s), 1);
    EXPECT_EQ(throttle.Check("alice", HOME, LIMITS, t0 + 61s), 0);
    // After a quiet minute nothing is left.
    EXPECT_EQ(throttle.Check("alice", HOME, LIMITS, t0 + 200s), 0);
}

// Attempts count from their admission: ones in progress at once cannot pass the limit together.
TEST(LoginThrottle, AttemptsInProgressCountAgainstTheLimit) {
    TLoginThrottle throttle;
    const auto t0 = Start();
    std::vector<TLoginThrottle::TAttempt> running;
    int admitted = 0;
    for (int i = 0; i < 200; ++i) {
        running.push_back(throttle.Begin("carol", "198.51.100." + std::to_string(i), LIMITS, t0));
        admitted += running.back().RetryAfter() == 0;
    }
    EXPECT_EQ(admitted, 10);
    // A success clears the account and takes the address's attempt back; the other failures stay.
    running[0].Succeeded();
    EXPECT_EQ(throttle.Check("carol", HOME, LIMITS, t0), 0);
    EXPECT_EQ(throttle.AddressKeys(), 9u);
    running.clear(); // ended without a verdict on the password: taken back
    EXPECT_EQ(throttle.NameKeys(), 0u);
    EXPECT_EQ(throttle.AddressKeys(), 0u);

    const TLoginThrottle::TLimits tight{10, 3};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Fail(throttle, "dave" + std::to_string(i), HOME, t0, tight), 0);
    EXPECT_EQ(throttle.Check("erin", HOME, tight, t0 + 5s), 55);
    EXPECT_EQ(throttle.Check("erin", "198.51.100.7", tight, t0 + 5s), 0);
    EXPECT_EQ(throttle.Check("erin", "", tight, t0 + 5s), 0);     // no address known: names only
    EXPECT_EQ(throttle.Check("erin", HOME, {10, 0}, t0 + 5s), 0); // 0 switches the limit off
    EXPECT_EQ(Fail(throttle, "erin", HOME, t0 + 5s, {0, 0}), 0);
}

// An attempt that finds the limit filled only by attempts still in progress waits for their verdicts:
// a success lets it through, failures refuse it, and no more than the limit is ever let through.
TEST(LoginThrottle, AnAttemptAtTheLimitThroughAttemptsInProgressWaitsForTheirVerdicts) {
    const TLoginThrottle::TLimits waiting{2, 100, 10s};
    struct Case {
        const char* what;
        bool succeed; // the verdict of the first attempt in progress; the second always fails
        bool admitted;
    } cases[] = {
        {"a success clears the account: the waiting attempt goes ahead", true, true},
        {"two failures fill the limit: the waiting attempt is refused", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TLoginThrottle throttle;
        auto first = throttle.Begin("frank", HOME, waiting);
        auto second = throttle.Begin("frank", "198.51.100.9", waiting);
        ASSERT_EQ(first.RetryAfter() + second.RetryAfter(), 0);
        // The check before a login starts lets it on to wait; without a wait it refuses.
        EXPECT_EQ(throttle.Check("frank", HOME, waiting), 0);
        EXPECT_GT(throttle.Check("frank", HOME, {2, 100}), 0);
        auto third = std::async(std::launch::async, [&] {
            return throttle.Begin("frank", "198.51.100.10", waiting).RetryAfter() == 0;
        });
        EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout) << "decided before any verdict";
        second.Failed();
        EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout) << "decided on one of two verdicts";
        if (c.succeed)
            first.Succeeded();
        else
            first.Failed();
        EXPECT_EQ(third.get(), c.admitted);
    }
    // Without a wait the attempt is refused at once, as before.
    TLoginThrottle throttle;
    auto first = throttle.Begin("grace", HOME, {2, 100});
    auto second = throttle.Begin("grace", HOME, {2, 100});
    EXPECT_GT(throttle.Begin("grace", HOME, {2, 100}).RetryAfter(), 0);
}

// The database matched a row whose stored name folds otherwise than the name typed (a spelling the
// fold does not know): the attempt moves to the account, and is refused when the account is
// throttled.
TEST(LoginThrottle, AnAttemptMovesToTheAccountTheDatabaseMatched) {
    TLoginThrottle throttle;
    const auto t0 = Start();
    for (int i = 0; i < 10; ++i) {
        auto attempt = throttle.Begin("spelling" + std::to_string(i), HOME, LIMITS, t0);
        ASSERT_EQ(attempt.RetryAfter(), 0);
        EXPECT_EQ(attempt.MoveTo("grace", t0), 0);
        attempt.Failed();
    }
    EXPECT_GT(throttle.Check("grace", "", LIMITS, t0), 0);
    auto attempt = throttle.Begin("spelling10", HOME, LIMITS, t0);
    ASSERT_EQ(attempt.RetryAfter(), 0);
    EXPECT_EQ(attempt.MoveTo("Grace", t0), 60);
    // The refused attempt is taken back whole: the address holds the ten failures only.
    EXPECT_EQ(throttle.Check("x", HOME, {10, 11}, t0), 0);
    EXPECT_GT(throttle.Check("x", HOME, {10, 10}, t0), 0);
}

TEST(LoginThrottle, OneLogLinePerNameOrAddressAndWindow) {
    auto log = AttachCapturedLog();
    TLoginThrottle throttle;
    const auto t0 = Start();
    const TLoginThrottle::TLimits limits{2, 3};
    for (const char* name : {"frank", "frank", "grace"})
        Fail(throttle, name, HOME, t0, limits);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(throttle.Check("frank", HOME, limits, t0 + 1s), 0);
    EXPECT_EQ(log->AtLevel(2),
              (std::vector<std::string>{"Login throttled: too many failed logins from address " + HOME,
                                        "Login throttled: too many failed logins for user \"frank\""}));
    // The window clears, and a new one fills: one line again.
    log->Clear();
    EXPECT_EQ(throttle.Check("frank", HOME, limits, t0 + 60s), 0);
    Fail(throttle, "frank\n", "", t0 + 61s, limits);
    Fail(throttle, "frank\n", "", t0 + 61s, limits);
    EXPECT_GT(throttle.Begin("frank\n", "", limits, t0 + 62s).RetryAfter(), 0);
    EXPECT_GT(throttle.Check("frank\n", "", limits, t0 + 63s), 0);
    EXPECT_EQ(log->AtLevel(2),
              std::vector<std::string>{"Login throttled: too many failed logins for user \"frank\\n\""});
}

// A flood of distinct names fills the table, but a throttled account stays throttled until its
// window passes; the flooding address is refused new names once the table is full, an address
// that has not tried any still gets in.
TEST(LoginThrottle, AFloodOfNamesNeverPushesOutAThrottledAccount) {
    TLoginThrottle throttle;
    const auto t0 = Start();
    for (int i = 0; i < 10; ++i)
        Fail(throttle, "target", HOME, t0);
    std::mt19937_64 random(42);
    std::string longName(1000, 'x'); // a long name costs no more than a short one
    const TLoginThrottle::TLimits flood{1, 100};
    int refused = 0;
    for (int i = 0; i < 100000; ++i) {
        const auto r = random();
        longName.replace(0, 16, std::to_string(r) + "________________", 0, 16);
        // Each name fails once (the limit here is one a minute), so each stays throttled.
        // Fifty names from each address, within its own limit.
        const std::string address =
            "10.0." + std::to_string(i / 50 / 256) + "." + std::to_string(i / 50 % 256);
        refused += Fail(throttle, i % 2 ? std::to_string(r) : longName, address, t0 + 1s, flood) > 0;
    }
    EXPECT_LE(throttle.NameKeys(), 2 * TLoginThrottle::MAX_KEYS);
    EXPECT_LE(throttle.AddressKeys(), 2 * TLoginThrottle::MAX_KEYS);
    EXPECT_GT(refused, 0);
    EXPECT_GT(throttle.Check("target", "", LIMITS, t0 + 2s), 0);
    EXPECT_EQ(throttle.Begin("newcomer", "203.0.113.1", LIMITS, t0 + 2s).RetryAfter(), 0);
    // Once the window has passed, the flood's keys make room again.
    EXPECT_EQ(throttle.Check("target", "", LIMITS, t0 + 61s), 0);
    EXPECT_EQ(Fail(throttle, "late0", "10.0.0.1", t0 + 62s, flood), 0);
    EXPECT_EQ(Fail(throttle, "late1", "10.0.0.1", t0 + 62s, flood), 0);
}

TEST(NameFold, NamesFoldAsTheDatabaseComparesThem) {
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"alice", "ALICE", true},
        {"alice", "\u00e5lice", true},   // å
        {"alice", "\u00c0lice", true},   // À
        {"alice", "alic\u00e9", true},   // é
        {"alice", "AL\u0130CE", true},   // İ
        {"alice", "\u0101lice", true},   // ā
        {"alice", "alice   ", true},     // trailing blanks
        {"stra\u00dfe", "STRASE", true}, // ß weighs as S
        {"alice", " alice", false},
        {"alice", "alice\t", false},
        {"alice", "alicf", false},
        {"\U0001F600", "\U0001F601", true}, // beyond the BMP, every character weighs alike
        {"\xff\xfe", "\xff\xfe", true},     // not UTF-8: byte rules
        {"\xff"
         "a",
         "\xff"
         "A",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(FoldName(c.a) == FoldName(c.b), c.same);
    }
    EXPECT_EQ(FoldName("\u00e5lice "), "ALICE");
}

} // namespace
