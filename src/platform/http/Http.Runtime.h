#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

// The threads of the listener layer, shared by every port of the process: I/O threads that accept,
// read, parse, write and run the chains that never block, each running an event loop of its own
// (one per CPU the process may use, Os.Resources, unless configured otherwise), and a worker pool on which
// the chains that may block run. Created on first use and kept until the process ends.
//
// The worker pool is split into one part per I/O thread: a job from an I/O thread goes to that
// thread's part, whose lock only it and that part's workers take, so no lock is shared by all
// requests of the process.
class THttpRuntime {
public:
    static THttpRuntime& Instance();
    // How many I/O threads the runtime starts with; 0 is one per usable CPU. Has effect only before the
    // runtime is first used; false when it already runs with its count.
    static bool Configure(size_t ioThreads);

    // The event loop of the listening sockets.
    boost::asio::io_context& AcceptIo() { return *FIo.front(); }
    // The event loop for a new connection, in turn; a connection stays on its loop for life, so its
    // handlers never run at once.
    boost::asio::io_context& NextIo();
    size_t IoThreadCount() const { return FIo.size(); }
    // The event loop of I/O thread index (below IoThreadCount).
    boost::asio::io_context& Io(size_t index) { return *FIo[index]; }
    // Runs job on a worker thread. When every worker is busy (blocked in a database, say) a new one
    // is started, so one slow request never holds up another, up to a ceiling past which jobs wait.
    void RunOnWorker(std::function<void()> job);
    // The worker threads alive now, busy or idle.
    size_t WorkerCount() const { return FWorkers.load(std::memory_order_relaxed); }

private:
    class TPool;
    THttpRuntime(size_t ioThreads);
    // Reserves a place for one more worker under the ceiling; false at the ceiling. A part without
    // any worker always gets one, so no queued job waits for a worker that is not there.
    bool ReserveWorker(bool always);
    void WorkerEnded();

    static thread_local TPool* FOwnPool; // the part of the I/O thread running the caller, if any

    std::vector<std::unique_ptr<boost::asio::io_context>> FIo;
    std::vector<std::unique_ptr<TPool>> FPools; // one per I/O thread, in the same order
    std::vector<std::thread> FIoThreads;
    std::atomic<size_t> FNextIo{0};
    std::atomic<size_t> FWorkers{0};
};
