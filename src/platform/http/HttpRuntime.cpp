#include "platform/http/HttpRuntime.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/executor_work_guard.hpp>

namespace {

// Parsing and writing are cheap next to the work of a request, so a few I/O threads serve many
// connections; the workers carry the load.
size_t IoThreadsFor(unsigned cores) {
    return std::clamp<size_t>(cores / 4, 2, 4);
}
// Workers kept waiting even when idle, so a burst finds threads ready.
constexpr size_t WORKERS_KEPT = 8;
// A ceiling on workers, far above what the servers of one process need, so a flood of slow
// requests cannot start threads without end; past it, requests wait in the queue.
constexpr size_t WORKER_LIMIT = 1024;
// An extra worker idle this long ends.
constexpr std::chrono::seconds WORKER_IDLE_END{30};

} // namespace

THttpRuntime& THttpRuntime::Instance() {
    // Never destroyed: I/O threads and workers may still hold connections when the process ends.
    static THttpRuntime* runtime = new THttpRuntime();
    return *runtime;
}

THttpRuntime::THttpRuntime() {
    size_t count = IoThreadsFor(std::thread::hardware_concurrency());
    for (size_t i = 0; i < count; ++i)
        FIoThreads.emplace_back([this] {
            auto guard = boost::asio::make_work_guard(FIo);
            FIo.run();
        });
}

void THttpRuntime::RunOnWorker(std::function<void()> job) {
    std::unique_lock lock(FLock);
    FJobs.push_back(std::move(job));
    if (FIdle > 0) FWake.notify_one();
    // Each queued job needs an idle worker of its own; woken workers stay counted as idle until
    // they take a job, so the comparison holds while wake-ups are under way.
    if (FIdle < FJobs.size() && FWorkers < WORKER_LIMIT) {
        ++FWorkers;
        std::thread([this] { WorkerLoop(); }).detach();
    }
}

void THttpRuntime::WorkerLoop() {
    std::unique_lock lock(FLock);
    while (true) {
        if (FJobs.empty()) {
            ++FIdle;
            bool woken = FWake.wait_for(lock, WORKER_IDLE_END, [this] { return !FJobs.empty(); });
            --FIdle;
            if (!woken && FWorkers > WORKERS_KEPT) {
                --FWorkers;
                return;
            }
            continue;
        }
        auto job = std::move(FJobs.front());
        FJobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}
