#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGINT and SIGTERM ask the program to close as its close box does; SIGHUP asks it to reopen its log
// file and never ends it. They are blocked in every thread and read from a signal descriptor on the UI
// thread, so what they ask for runs there, never inside a signal handler.

// Blocks SIGINT, SIGTERM and SIGHUP for the calling thread and every thread it starts later. Call it first in
// the program entry, before any thread exists. It also ignores SIGPIPE, so that a closed pipe on
// standard output fails a write instead of ending the process.
void BlockShutdownSignals();

// Calls onSignal on the UI thread (from the event loop) whenever SIGINT or SIGTERM arrives, and
// onHangup whenever SIGHUP arrives. Create it after the application object; it must not outlive it.
class TShutdownSignals {
public:
    explicit TShutdownSignals(std::function<void()> onSignal, std::function<void()> onHangup = {});
    ~TShutdownSignals();
    TShutdownSignals(const TShutdownSignals&) = delete;
    TShutdownSignals& operator=(const TShutdownSignals&) = delete;

private:
    int FFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::function<void()> FOnSignal;
    std::function<void()> FOnHangup;
};
