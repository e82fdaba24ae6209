/*
 * Repeats a list of checks on one thread and publishes their combined result through an atomic;
 * the mutex and condition variable serve to cut the pause between rounds short at destruction.
 */
#include "program/App.Readiness.h"

#include <pthread.h>

#include <exception>

// FThread is declared last, so every member Run uses is built before the thread starts.
TReadinessMonitor::TReadinessMonitor(std::vector<THealthCheck> checks, std::chrono::milliseconds interval)
    : FChecks(std::move(checks)), FInterval(interval), FThread([this] { Run(); }) {}

TReadinessMonitor::~TReadinessMonitor() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TReadinessMonitor::Run() {
    pthread_setname_np(pthread_self(), "readiness");
    std::unique_lock lock(FLock);
    while (!FStopping) {
        // Unlocked during the checks, so the destructor can set FStopping while a slow one runs.
        lock.unlock();
        bool ready = true;
        for (const auto& check : FChecks) {
            try {
                // After a failure, && skips the remaining checks of this round.
                ready = ready && check.Problem().empty();
            } catch (const std::exception&) {
                ready = false;
            }
        }
        FReady.store(ready, std::memory_order_relaxed);
        lock.lock();
        FWake.wait_for(lock, FInterval, [this] { return FStopping; });
    }
}
