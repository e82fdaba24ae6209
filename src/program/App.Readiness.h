#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "server/Health.Server.Module.h"

// bds_ready's value: the checks of health/ready run on a thread of its own, at once and then every
// interval, so that a scrape reads the last outcome and never waits for the database (a frozen
// database holds only this thread, for the database check's own timeout).
class TReadinessMonitor {
public:
    static constexpr std::chrono::seconds INTERVAL{5};

    explicit TReadinessMonitor(std::vector<THealthCheck> checks,
                               std::chrono::milliseconds interval = INTERVAL);
    // Stops the thread; waits for a check under way.
    ~TReadinessMonitor();
    TReadinessMonitor(const TReadinessMonitor&) = delete;
    TReadinessMonitor& operator=(const TReadinessMonitor&) = delete;

    // Whether every check passed at the last look; false before the first look has ended.
    bool Ready() const { return FReady.load(std::memory_order_relaxed); }

private:
    void Run();

    std::vector<THealthCheck> FChecks;
    std::chrono::milliseconds FInterval;
    std::atomic<bool> FReady{false};
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopping = false;
    std::thread FThread;
};
