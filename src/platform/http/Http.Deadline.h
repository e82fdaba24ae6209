#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

// The time a connection's current phase has, on the connection's I/O thread. Only the deadline
// moves for each request: a wait that ends before it wakes, looks again and waits on, so the timer
// is set anew only when a deadline comes sooner than the wait in progress.
class THttpDeadline {
public:
    using TClock = std::chrono::steady_clock;

    // hold: what keeps the owner alive while a wait is in progress, asked only when one starts;
    // passed: runs when the deadline passes.
    THttpDeadline(const boost::asio::any_io_executor& executor, std::function<std::shared_ptr<void>()> hold,
                  std::function<void()> passed);

    // The phase has timeout from now.
    void Arm(std::chrono::milliseconds timeout);
    // Arms the timeout the last Arm gave once more.
    void Rearm() { Arm(FDuration); }
    // Moves the deadline to an earlier time; a later one changes nothing.
    void Shorten(TClock::time_point deadline);
    // No deadline from now on; a wait in progress ends without passed.
    void Clear() { FDeadline = TClock::time_point::max(); }
    // No deadline and no wait.
    void Cancel();

private:
    void Wait();

    boost::asio::steady_timer FTimer;
    std::function<std::shared_ptr<void>()> FHold;
    std::function<void()> FPassed;
    std::chrono::milliseconds FDuration{0};
    TClock::time_point FDeadline = TClock::time_point::max(); // max: no timeout
    TClock::time_point FExpiry = TClock::time_point::max();   // max: no wait in progress
    unsigned FGeneration = 0;
};
