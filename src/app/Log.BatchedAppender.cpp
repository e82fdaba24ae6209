#include "app/Log.BatchedAppender.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/os/Os.Cpu.h"

namespace {

// How many times a sender tries the lock before it sleeps on it: the lock is held only while a line
// is copied into the queue, so waiting awake for a moment is cheaper than sleeping and being woken.
constexpr int LOCK_SPINS = 256;

// A batch buffer that grew beyond this during a burst is given back after its write.
constexpr size_t KEPT_CAPACITY = 1 << 20;

} // namespace

size_t TLogBatch::LinesWithin(size_t written) const {
    return static_cast<size_t>(std::upper_bound(Ends.begin(), Ends.end(), written) - Ends.begin());
}

TBatchedLogAppender::TBatchedLogAppender(int ALogLevel, std::string ALineEnd)
    : FLogLevel(ALogLevel), FLineEnd(std::move(ALineEnd)) {}

void TBatchedLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& Log) {
    if (FLogLevel < logLevel) return;
    std::string made;
    const std::string* text = Log->StoredMessage();
    if (!text) text = &(made = Log->GetMessage());
    if (FJsonLines && text->empty()) return;
    std::unique_lock lock(FCriticalSection, std::defer_lock);
    for (int i = 0; i < LOCK_SPINS && !lock.try_lock(); ++i)
        CpuRelax();
    if (!lock.owns_lock()) lock.lock();
    // Stamped under the lock, so that the stamps follow the order of the lines in the output.
    if (FJsonLines)
        FJsonLine.Append(FQueued.Bytes, std::chrono::system_clock::now(), logLevel, *text, *Log);
    else
        AppendLogLine(FQueued.Bytes, FClock.Stamp(std::chrono::system_clock::now()), logLevel, *text);
    FQueued.Bytes += FLineEnd;
    FQueued.Ends.push_back(FQueued.Bytes.size());
    const uint64_t mine = FQueuedNumber;
    if (!FWriterBusy.load(std::memory_order_acquire)) return WriteQueue(lock);
    lock.unlock();

    // A write is under way; this line goes out with the next one. The sender sleeps until a write
    // has ended: watching for the end awake costs more than it saves on a busy machine, and the
    // lines that arrive while the senders sleep go out together.
    for (;;) {
        const uint32_t epoch = FEpoch.load(std::memory_order_acquire);
        if (FWrittenNumber.load(std::memory_order_acquire) >= mine) return;
        if (!FWriterBusy.load(std::memory_order_acquire)) {
            // The queue holding this line waits for a writer: whoever takes the lock first becomes
            // it (a sender that queues a line does too).
            lock.lock();
            if (FWrittenNumber.load(std::memory_order_relaxed) >= mine) return;
            if (!FWriterBusy.load(std::memory_order_acquire)) return WriteQueue(lock);
            lock.unlock();
            continue;
        }
        FEpoch.wait(epoch, std::memory_order_acquire);
    }
}

void TBatchedLogAppender::WriteQueue(std::unique_lock<std::mutex>& lock) {
    FWriterBusy.store(true, std::memory_order_relaxed);
    std::swap(FQueued, FWriting);
    const uint64_t number = FQueuedNumber++;
    lock.unlock();
    size_t dropped = 0;
    try {
        dropped = WriteBatch(FWriting);
    } catch (...) {
        dropped = FWriting.LineCount(); // a sender never fails for its output
    }
    FDropped.fetch_add(dropped, std::memory_order_relaxed);
    FWriting.Bytes.clear();
    FWriting.Ends.clear();
    if (FWriting.Bytes.capacity() > KEPT_CAPACITY) FWriting = TLogBatch{};
    // Published without the lock: only a holder of the lock who sees no writer busy becomes the
    // next one, and this thread is the only one that ends a write.
    FWrittenNumber.store(number, std::memory_order_release);
    FWriterBusy.store(false, std::memory_order_release);
    FEpoch.fetch_add(1, std::memory_order_release);
    FEpoch.notify_all();
}

int TBatchedLogAppender::WriteLines(int fd, const TLogBatch& batch, size_t& written) {
    written = 0;
    while (!FUnfinished.empty()) {
        ssize_t n = ::write(fd, FUnfinished.data(), FUnfinished.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        FUnfinished.erase(0, static_cast<size_t>(n));
    }
    int error = 0;
    while (written < batch.Bytes.size()) {
        ssize_t n = ::write(fd, batch.Bytes.data() + written, batch.Bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (error == 0) return 0;
    const size_t whole = batch.LinesWithin(written);
    const size_t lineStart = whole > 0 ? batch.Ends[whole - 1] : 0;
    if (written > lineStart) {
        if (CutUnfinishedLine(written - lineStart))
            written = lineStart;
        else
            FUnfinished.assign(batch.Bytes, written, batch.Ends[whole] - written);
    }
    return error;
}
