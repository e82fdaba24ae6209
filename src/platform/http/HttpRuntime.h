#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

// The threads of the listener layer, shared by every port of the process: a few I/O threads that
// accept, read, parse and write, and a worker pool on which the middleware chains run. Created on
// first use and kept until the process ends.
class THttpRuntime {
public:
    static THttpRuntime& Instance();

    boost::asio::io_context& Io() { return FIo; }
    size_t IoThreadCount() const { return FIoThreads.size(); }
    // Runs job on a worker thread. When every worker is busy (blocked in a database, say) a new one
    // is started, so one slow request never holds up another.
    void RunOnWorker(std::function<void()> job);

private:
    THttpRuntime();
    void WorkerLoop();

    boost::asio::io_context FIo;
    std::vector<std::thread> FIoThreads;

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    size_t FWorkers = 0;
    size_t FIdle = 0;
};
