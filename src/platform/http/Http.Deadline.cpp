/*
 * Runs a callback once a movable deadline passes. Arm and Shorten call Wait only when no pending
 * wait ends in time, and Wait's handler then compares the clock with FDeadline to stop, wait again
 * or call FPassed.
 */
#include "platform/http/Http.Deadline.h"

THttpDeadline::THttpDeadline(const boost::asio::any_io_executor& executor,
                             std::function<std::shared_ptr<void>()> hold, std::function<void()> passed)
    : FTimer(executor), FHold(std::move(hold)), FPassed(std::move(passed)) {}

void THttpDeadline::Arm(std::chrono::milliseconds timeout) {
    FDuration = timeout;
    FDeadline = TClock::now() + timeout;
    // A wait ending at 10 s also serves a deadline of 15 s: its handler waits five seconds more.
    if (FExpiry <= FDeadline) return;
    Wait();
}

void THttpDeadline::Shorten(TClock::time_point deadline) {
    if (deadline >= FDeadline) return;
    FDeadline = deadline;
    if (FExpiry > FDeadline) Wait();
}

void THttpDeadline::Cancel() {
    FDeadline = FExpiry = TClock::time_point::max();
    FTimer.cancel();
}

void THttpDeadline::Wait() {
    FExpiry = FDeadline;
    unsigned generation = ++FGeneration;
    FTimer.expires_at(FExpiry);
    FTimer.async_wait([this, hold = FHold(), generation](boost::system::error_code ec) {
        // A wait replaced by a later one reports nothing.
        if (ec || generation != FGeneration) return;
        FExpiry = TClock::time_point::max();
        if (FDeadline == TClock::time_point::max()) return;
        if (TClock::now() < FDeadline) return Wait();
        // Cleared first, so that FPassed may arm a new deadline.
        FDeadline = TClock::time_point::max();
        FPassed();
    });
}
