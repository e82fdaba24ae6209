#include "platform/http/Http.ConnectionWork.h"

namespace {

// Works kept per thread: more than one I/O thread has busy at once on a keep-alive load (an answer
// on the I/O thread holds one only while it is made and sent), few enough that a pool of warm ones
// costs well under a megabyte per thread.
constexpr size_t POOL_SIZE = 16;
// A buffer or answer room larger than this after one request is given back rather than kept.
constexpr size_t KEPT_ROOM = 64 * 1024;

std::atomic<size_t> AliveWorks{0};

thread_local std::vector<std::unique_ptr<THttpConnectionWork>> Pool;

} // namespace

THttpConnectionWork::THttpConnectionWork() {
    AliveWorks.fetch_add(1, std::memory_order_relaxed);
}

THttpConnectionWork::~THttpConnectionWork() {
    AliveWorks.fetch_sub(1, std::memory_order_relaxed);
}

size_t THttpConnectionWork::Alive() {
    return AliveWorks.load(std::memory_order_relaxed);
}

std::unique_ptr<THttpConnectionWork> THttpConnectionWorkPool::Take() {
    if (Pool.empty()) return std::make_unique<THttpConnectionWork>();
    auto work = std::move(Pool.back());
    Pool.pop_back();
    return work;
}

void THttpConnectionWorkPool::Give(std::unique_ptr<THttpConnectionWork> work) {
    if (!work || Pool.size() >= POOL_SIZE) return;
    // A connection that closed halfway through a head leaves its start behind.
    work->Parser.reset();
    work->Buffer.clear();
    if (work->Buffer.capacity() > KEPT_ROOM) work->Buffer = {};
    if (work->AnswerBuffer.capacity() > KEPT_ROOM) std::string().swap(work->AnswerBuffer);
    if (work->IoWriting.capacity() > KEPT_ROOM) std::string().swap(work->IoWriting);
    std::string().swap(work->Request.Body);
    Pool.push_back(std::move(work));
}
