/*
 * Detects stalled event loops by comparing the stamps they have stored with the last one posted.
 */
#include "platform/http/Http.LoopWatch.h"

#include <boost/asio/post.hpp>

#include "platform/http/Http.Runtime.h"

THttpLoopWatch::THttpLoopWatch(THttpRuntime& runtime)
    : FRuntime(runtime),
      FAnswered(std::make_shared<std::vector<std::atomic<uint64_t>>>(runtime.IoThreadCount())) {
    Post();
}

bool THttpLoopWatch::Check() {
    // The comparison must come before Post raises FStamp, or it would look for stamps that have
    // only just been queued.
    bool answered = true;
    for (const auto& stamp : *FAnswered)
        answered = answered && stamp.load(std::memory_order_acquire) >= FStamp;
    Post();
    return answered;
}

void THttpLoopWatch::Post() {
    ++FStamp;
    for (size_t i = 0; i < FAnswered->size(); ++i)
        boost::asio::post(FRuntime.Io(i), [answered = FAnswered, i, stamp = FStamp] {
            (*answered)[i].store(stamp, std::memory_order_release);
        });
}
