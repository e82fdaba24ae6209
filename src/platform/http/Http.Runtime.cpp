#include "platform/http/Http.Runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>

#include "platform/os/Os.Resources.h"

namespace {

// Asked for before the runtime starts; 0: one I/O thread per core.
std::atomic<size_t> RequestedIoThreads{0};
std::atomic<bool> Started{false};

// Workers kept waiting even when idle, in all, so a burst finds threads ready: at least this many,
// and one per usable CPU (so every password hash slot finds one).
constexpr size_t WORKERS_KEPT = 8;
// A ceiling on workers, far above what the servers of one process need, so a flood of slow
// requests cannot start threads without end; past it, requests wait in their part's queue.
constexpr size_t WORKER_LIMIT = 1024;
// An extra worker idle this long ends.
constexpr std::chrono::seconds WORKER_IDLE_END{30};
enum : int { Sleeping, HasJob };

// Removes worker from list when it is there; false when a job was handed to it meanwhile.
template <typename TItem> bool Unlist(std::vector<TItem*>& list, TItem* worker) {
    auto found = std::find(list.begin(), list.end(), worker);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

} // namespace

// The part of the worker pool that serves one I/O thread.
class THttpRuntime::TPool {
public:
    TPool(THttpRuntime& runtime, size_t kept) : FRuntime(runtime), FKept(kept) {}
    void Run(std::function<void()> job);

private:
    // One worker thread, woken on its own condition so that handing it a job wakes exactly it.
    struct TWorker {
        std::mutex Lock;
        std::condition_variable Wake;
        std::atomic<int> State{HasJob}; // set to HasJob only by the one who hands the job over
        std::function<void()> Job;
    };
    void WorkerLoop(TWorker* worker);

    THttpRuntime& FRuntime;
    const size_t FKept;
    std::mutex FLock; // this part's: taken by its I/O thread and its workers only
    // Idle workers asleep, the most recently idle last: it is woken first, its cache still warm.
    std::vector<TWorker*> FSleeping;
    std::deque<std::function<void()>> FJobs; // only while the pool is at its ceiling
    size_t FWorkers = 0;
};

void THttpRuntime::TPool::Run(std::function<void()> job) {
    std::unique_lock lock(FLock);
    if (!FSleeping.empty()) {
        TWorker* worker = FSleeping.back();
        FSleeping.pop_back();
        lock.unlock();
        worker->Job = std::move(job);
        {
            std::lock_guard guard(worker->Lock);
            worker->State.store(HasJob, std::memory_order_release);
        }
        worker->Wake.notify_one();
        return;
    }
    if (!FRuntime.ReserveWorker(FWorkers == 0)) {
        FJobs.push_back(std::move(job));
        return;
    }
    ++FWorkers;
    lock.unlock();
    auto* worker = new TWorker();
    worker->Job = std::move(job);
    std::thread([this, worker] {
        pthread_setname_np(pthread_self(), "http-worker");
        WorkerLoop(worker);
    }).detach();
}

void THttpRuntime::TPool::WorkerLoop(TWorker* worker) {
    while (true) {
        std::function<void()> job = std::move(worker->Job);
        worker->Job = nullptr;
        job();
        job = nullptr;
        {
            std::lock_guard lock(FLock);
            if (!FJobs.empty()) {
                worker->Job = std::move(FJobs.front());
                FJobs.pop_front();
                continue;
            }
            // Idle: asleep at once, so an idle worker costs no core.
            worker->State.store(Sleeping, std::memory_order_relaxed);
            FSleeping.push_back(worker);
        }
        std::unique_lock wait(worker->Lock);
        while (worker->State.load(std::memory_order_acquire) != HasJob) {
            if (worker->Wake.wait_for(wait, WORKER_IDLE_END) == std::cv_status::timeout) {
                std::lock_guard lock(FLock);
                // Still idle and not needed: leave the pool. A worker just handed a job stays.
                if (FWorkers > FKept && Unlist(FSleeping, worker)) {
                    --FWorkers;
                    FRuntime.WorkerEnded();
                    wait.unlock();
                    delete worker;
                    return;
                }
            }
        }
    }
}

thread_local THttpRuntime::TPool* THttpRuntime::FOwnPool = nullptr;

THttpRuntime& THttpRuntime::Instance() {
    // Never destroyed: I/O threads and workers may still hold connections when the process ends.
    static THttpRuntime* runtime = [] {
        Started = true;
        size_t count = RequestedIoThreads.load();
        if (count == 0) count = UsableCpus().Count;
        return new THttpRuntime(count);
    }();
    return *runtime;
}

bool THttpRuntime::Configure(size_t ioThreads) {
    if (Started) return false;
    RequestedIoThreads = ioThreads;
    return true;
}

THttpRuntime::THttpRuntime(size_t ioThreads) {
    const size_t keptInAll = std::max<size_t>(WORKERS_KEPT, UsableCpus().Count);
    size_t kept = std::max<size_t>(1, keptInAll / ioThreads);
    for (size_t i = 0; i < ioThreads; ++i) {
        FIo.push_back(std::make_unique<boost::asio::io_context>(1));
        FPools.push_back(std::make_unique<TPool>(*this, kept));
    }
    for (size_t i = 0; i < ioThreads; ++i)
        FIoThreads.emplace_back([context = FIo[i].get(), pool = FPools[i].get()] {
            // Named, so that an operator's thread list (top -H, ps -L) tells them apart.
            pthread_setname_np(pthread_self(), "http-io");
            FOwnPool = pool;
            auto guard = boost::asio::make_work_guard(*context);
            context->run();
        });
}

boost::asio::io_context& THttpRuntime::NextIo() {
    return *FIo[FNextIo++ % FIo.size()];
}

void THttpRuntime::RunOnWorker(std::function<void()> job) {
    TPool* pool = FOwnPool ? FOwnPool : FPools[FNextIo.load(std::memory_order_relaxed) % FPools.size()].get();
    pool->Run(std::move(job));
}

bool THttpRuntime::ReserveWorker(bool always) {
    if (always) {
        FWorkers.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    size_t now = FWorkers.load(std::memory_order_relaxed);
    while (now < WORKER_LIMIT)
        if (FWorkers.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return true;
    return false;
}

void THttpRuntime::WorkerEnded() {
    FWorkers.fetch_sub(1, std::memory_order_relaxed);
}
