#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include <boost/asio/post.hpp>

#include "platform/http/Http.Runtime.h"

using namespace std::chrono_literals;

TEST(HttpRuntime, SizedBeforeItStartsAndWorkersGrowForJobsThatBlock) {
    ASSERT_TRUE(THttpRuntime::Configure(3));
    THttpRuntime& runtime = THttpRuntime::Instance();
    EXPECT_EQ(runtime.IoThreadCount(), 3u);
    EXPECT_FALSE(THttpRuntime::Configure(5)) << "the count of a running runtime stays";

    // Jobs from the I/O threads and from elsewhere that all wait for each other: each needs a thread
    // of its own, which the pool starts for it.
    constexpr int JOBS = 40;
    std::latch allRunning(JOBS);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> done{0};
    auto job = [&] {
        allRunning.count_down();
        released.wait();
        ++done;
    };
    for (int i = 0; i < JOBS; ++i) {
        if (i % 2)
            runtime.RunOnWorker(job);
        else
            boost::asio::post(runtime.NextIo(), [&runtime, job] { runtime.RunOnWorker(job); });
    }
    EXPECT_TRUE(allRunning.try_wait() || [&] {
        for (int i = 0; i < 500 && !allRunning.try_wait(); ++i)
            std::this_thread::sleep_for(10ms);
        return allRunning.try_wait();
    }());
    EXPECT_GE(runtime.WorkerCount(), static_cast<size_t>(JOBS));
    release.set_value();
    for (int i = 0; i < 500 && done < JOBS; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done, JOBS);
    // Idle workers are kept for the next burst; they end only after a long idle time.
    EXPECT_GE(runtime.WorkerCount(), static_cast<size_t>(JOBS));
}
