#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class THttpRuntime;

// The service manager's watchdog (WatchdogSec= in the unit): a thread of its own that looks at the
// I/O threads' loops (THttpLoopWatch) three times per interval and sends WATCHDOG=1 only when every
// loop ran its handlers since the last look. A loop that is stuck stops the pings, so the manager
// restarts the process instead of leaving it "active" while it answers nothing.
class TWatchdog {
public:
    // A watchdog when the manager asks for one (WATCHDOG_USEC for this process); else none.
    static std::unique_ptr<TWatchdog> StartIfAsked(THttpRuntime& runtime);

    TWatchdog(THttpRuntime& runtime, std::chrono::microseconds interval);
    ~TWatchdog(); // ends the thread
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    // WATCHDOG=1 messages sent so far.
    uint64_t Pings() const { return FPings.load(std::memory_order_relaxed); }

private:
    void Run(THttpRuntime& runtime, std::chrono::microseconds period);

    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    std::atomic<uint64_t> FPings{0};
    std::thread FThread;
};
