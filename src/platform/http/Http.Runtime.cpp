#include "platform/http/Http.Runtime.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/executor_work_guard.hpp>

#include "platform/os/Os.Cpu.h"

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
// A worker that just finished watches for its next job this long before it sleeps: under load the
// next request comes within it, and handing it to a thread that is awake costs no wake-up.
constexpr std::chrono::microseconds WORKER_WATCH{50};
// At most this many idle workers watch at once; the others sleep at once and cost nothing.
constexpr size_t WATCHING_LIMIT = 4;

enum : int { WATCHING, SLEEPING, HAS_JOB };

// Removes worker from list when it is there; false when a job was handed to it meanwhile.
template <typename TItem> bool Unlist(std::vector<TItem*>& list, TItem* worker) {
    auto found = std::find(list.begin(), list.end(), worker);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

} // namespace

// One worker thread, woken on its own condition so that handing it a job wakes exactly it.
struct THttpRuntime::TWorker {
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<int> State{HAS_JOB}; // set to HAS_JOB only by the one who hands the job over
    std::function<void()> Job;
};

THttpRuntime& THttpRuntime::Instance() {
    // Never destroyed: I/O threads and workers may still hold connections when the process ends.
    static THttpRuntime* runtime = new THttpRuntime();
    return *runtime;
}

THttpRuntime::THttpRuntime() {
    size_t count = IoThreadsFor(std::thread::hardware_concurrency());
    for (size_t i = 0; i < count; ++i)
        FIo.push_back(std::make_unique<boost::asio::io_context>(1));
    for (auto& io : FIo)
        FIoThreads.emplace_back([context = io.get()] {
            auto guard = boost::asio::make_work_guard(*context);
            context->run();
        });
}

boost::asio::io_context& THttpRuntime::NextIo() {
    return *FIo[FNextIo++ % FIo.size()];
}

size_t THttpRuntime::WorkerCount() {
    std::lock_guard guard(FLock);
    return FWorkers;
}

void THttpRuntime::RunOnWorker(std::function<void()> job) {
    std::unique_lock lock(FLock);
    if (!FWatching.empty()) {
        // A worker still awake takes the job as it is handed over, without a wake-up.
        TWorker* worker = FWatching.back();
        FWatching.pop_back();
        lock.unlock();
        worker->Job = std::move(job);
        worker->State.store(HAS_JOB, std::memory_order_release);
        return;
    }
    if (!FSleeping.empty()) {
        TWorker* worker = FSleeping.back();
        FSleeping.pop_back();
        lock.unlock();
        worker->Job = std::move(job);
        {
            std::lock_guard guard(worker->Lock);
            worker->State.store(HAS_JOB, std::memory_order_release);
        }
        worker->Wake.notify_one();
        return;
    }
    if (FWorkers >= WORKER_LIMIT) {
        FJobs.push_back(std::move(job));
        return;
    }
    ++FWorkers;
    lock.unlock();
    auto* worker = new TWorker();
    worker->Job = std::move(job);
    std::thread([this, worker] { WorkerLoop(worker); }).detach();
}

void THttpRuntime::WorkerLoop(TWorker* worker) {
    while (true) {
        std::function<void()> job = std::move(worker->Job);
        worker->Job = nullptr;
        job();
        job = nullptr;
        bool watch;
        {
            std::lock_guard lock(FLock);
            if (!FJobs.empty()) {
                worker->Job = std::move(FJobs.front());
                FJobs.pop_front();
                continue;
            }
            watch = FWatching.size() < WATCHING_LIMIT;
            worker->State.store(watch ? WATCHING : SLEEPING, std::memory_order_relaxed);
            (watch ? FWatching : FSleeping).push_back(worker);
        }
        if (watch) {
            auto watchEnd = std::chrono::steady_clock::now() + WORKER_WATCH;
            // The clock is read only now and then: the loop is meant to be cheap.
            for (unsigned i = 1; worker->State.load(std::memory_order_acquire) != HAS_JOB; ++i) {
                CpuRelax();
                if (i % 64 == 0 && std::chrono::steady_clock::now() >= watchEnd) {
                    std::lock_guard lock(FLock);
                    if (!Unlist(FWatching, worker)) continue; // a job is on its way
                    worker->State.store(SLEEPING, std::memory_order_relaxed);
                    FSleeping.push_back(worker);
                    break;
                }
            }
        }
        std::unique_lock wait(worker->Lock);
        while (worker->State.load(std::memory_order_acquire) != HAS_JOB) {
            if (worker->Wake.wait_for(wait, WORKER_IDLE_END) == std::cv_status::timeout) {
                std::lock_guard lock(FLock);
                // Still idle and not needed: leave the pool. A worker just handed a job stays.
                if (FWorkers > WORKERS_KEPT && Unlist(FSleeping, worker)) {
                    --FWorkers;
                    wait.unlock();
                    delete worker;
                    return;
                }
            }
        }
    }
}
