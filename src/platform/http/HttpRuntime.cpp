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
// A worker that just finished watches for its next job this long before it sleeps: under load the
// next request comes within it, and handing it to a thread that is awake costs no wake-up.
constexpr std::chrono::microseconds WORKER_SPIN{50};
// At most this many idle workers watch at once; the others sleep at once and cost nothing.
constexpr int SPINNERS_LIMIT = 2;

enum : int { SPINNING, SLEEPING, HAS_JOB };

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

// One worker thread, woken on its own condition so that handing it a job wakes exactly it.
struct THttpRuntime::TWorker {
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<int> State{HAS_JOB};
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

void THttpRuntime::RunOnWorker(std::function<void()> job) {
    std::unique_lock lock(FLock);
    if (!FIdle.empty()) {
        // A worker that is still awake takes the job without a wake-up; among the most recently
        // idle, one is looked for.
        auto chosen = FIdle.end() - 1;
        for (auto it = FIdle.end(); it != FIdle.begin() && FIdle.end() - it < 4;) {
            --it;
            if ((*it)->State.load(std::memory_order_relaxed) == SPINNING) {
                chosen = it;
                break;
            }
        }
        TWorker* worker = *chosen;
        FIdle.erase(chosen);
        lock.unlock();
        worker->Job = std::move(job);
        if (worker->State.exchange(HAS_JOB) == SLEEPING) {
            { std::lock_guard guard(worker->Lock); }
            worker->Wake.notify_one();
        }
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
        {
            std::lock_guard lock(FLock);
            if (!FJobs.empty()) {
                worker->Job = std::move(FJobs.front());
                FJobs.pop_front();
                continue;
            }
            worker->State = SPINNING;
            FIdle.push_back(worker);
        }
        if (FSpinners.fetch_add(1) < SPINNERS_LIMIT) {
            auto spinEnd = std::chrono::steady_clock::now() + WORKER_SPIN;
            // The clock is read only now and then: the loop is meant to be cheap.
            for (unsigned i = 1; worker->State.load(std::memory_order_acquire) != HAS_JOB; ++i) {
                CpuRelax();
                if (i % 64 == 0 && std::chrono::steady_clock::now() >= spinEnd) break;
            }
        }
        --FSpinners;
        int expected = SPINNING;
        if (worker->State.compare_exchange_strong(expected, SLEEPING)) {
            std::unique_lock wait(worker->Lock);
            while (worker->State.load(std::memory_order_acquire) != HAS_JOB) {
                if (worker->Wake.wait_for(wait, WORKER_IDLE_END) == std::cv_status::timeout) {
                    std::lock_guard lock(FLock);
                    auto found = std::find(FIdle.begin(), FIdle.end(), worker);
                    // Still idle and not needed: leave the pool. A worker just handed a job stays.
                    if (found != FIdle.end() && FWorkers > WORKERS_KEPT) {
                        FIdle.erase(found);
                        --FWorkers;
                        wait.unlock();
                        delete worker;
                        return;
                    }
                }
            }
        }
    }
}
