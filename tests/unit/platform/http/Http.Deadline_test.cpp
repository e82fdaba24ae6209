#include "platform/http/Http.Deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

using namespace std::chrono_literals;

namespace {

// A deadline on an event loop of its own, counting when it passes and how many waits hold the owner.
struct TDeadlineLoop {
    boost::asio::io_context Io;
    std::shared_ptr<int> Owner = std::make_shared<int>(0);
    int Passed = 0;
    THttpDeadline Deadline{Io.get_executor(), [this] { return std::shared_ptr<void>(Owner); },
                           [this] { ++Passed; }};
    // Runs the loop for about this long.
    void RunFor(std::chrono::milliseconds time) {
        Io.restart();
        Io.run_for(time);
    }
};

} // namespace

TEST(HttpDeadline, PassesOnceAtTheLatestDeadlineArmedAndHoldsTheOwnerMeanwhile) {
    TDeadlineLoop loop;
    loop.Deadline.Arm(30ms);
    EXPECT_GT(loop.Owner.use_count(), 1); // the wait holds it
    // Armed again further out: the wait in progress wakes, looks and waits on.
    loop.RunFor(15ms);
    loop.Deadline.Arm(300ms);
    loop.RunFor(30ms);
    EXPECT_EQ(loop.Passed, 0);
    loop.RunFor(600ms);
    EXPECT_EQ(loop.Passed, 1);
    EXPECT_EQ(loop.Owner.use_count(), 1); // no wait left
    loop.RunFor(50ms);
    EXPECT_EQ(loop.Passed, 1);
}

TEST(HttpDeadline, ShortenRearmClearAndCancel) {
    TDeadlineLoop loop;
    // Shortened: passes at the earlier time; a later one changes nothing.
    loop.Deadline.Arm(10s);
    loop.Deadline.Shorten(THttpDeadline::TClock::now() + 20ms);
    loop.Deadline.Shorten(THttpDeadline::TClock::now() + 20s);
    loop.RunFor(200ms);
    EXPECT_EQ(loop.Passed, 1);
    // Rearm gives the last timeout once more.
    loop.Deadline.Arm(20ms);
    loop.RunFor(5ms);
    loop.Deadline.Rearm();
    loop.RunFor(200ms);
    EXPECT_EQ(loop.Passed, 2);
    // Cleared or cancelled: it never passes.
    loop.Deadline.Arm(20ms);
    loop.Deadline.Clear();
    loop.RunFor(100ms);
    loop.Deadline.Arm(20ms);
    loop.Deadline.Cancel();
    loop.RunFor(100ms);
    EXPECT_EQ(loop.Passed, 2);
    EXPECT_EQ(loop.Owner.use_count(), 1);
}
