#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

// The threads of the listener layer, shared by every port of the process: a few I/O threads that
// accept, read, parse and write, each running an event loop of its own, and a worker pool on which
// the middleware chains run. Created on first use and kept until the process ends.
class THttpRuntime {
public:
    static THttpRuntime& Instance();

    // The event loop of the listening sockets.
    boost::asio::io_context& AcceptIo() { return *FIo.front(); }
    // The event loop for a new connection, in turn; a connection stays on its loop for life, so its
    // handlers never run at once.
    boost::asio::io_context& NextIo();
    size_t IoThreadCount() const { return FIo.size(); }
    // Runs job on a worker thread. When every worker is busy (blocked in a database, say) a new one
    // is started, so one slow request never holds up another.
    void RunOnWorker(std::function<void()> job);
    // The worker threads started so far, busy or idle.
    size_t WorkerCount();

private:
    struct TWorker;
    THttpRuntime();
    void WorkerLoop(TWorker* worker);

    std::vector<std::unique_ptr<boost::asio::io_context>> FIo;
    std::vector<std::thread> FIoThreads;
    std::atomic<size_t> FNextIo{0};

    std::mutex FLock;
    // Idle workers that still watch for a job: handing one a job costs no wake-up.
    std::vector<TWorker*> FWatching;
    // Idle workers asleep, the most recently idle last: it is woken first, its cache still warm.
    std::vector<TWorker*> FSleeping;
    std::deque<std::function<void()>> FJobs; // only while the pool is at its ceiling
    size_t FWorkers = 0;
};
