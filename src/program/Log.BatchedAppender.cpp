#include "program/Log.BatchedAppender.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <ctime>
#include <new>

#include "program/Log.CrashFlush.h"
#include "program/Log.EntryPool.h"
#include "program/Log.SignalSafe.h"

namespace {

// A batch buffer that grew beyond this during a burst is given back after its write.
constexpr size_t KEPT_CAPACITY = 1 << 20;

void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, const timespec* timeout) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

long long SteadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One queued line, its text kept in the same block right behind it (NewLine), so that a line costs
// its sender one block whatever its length.
struct TBatchedLogAppender::TNode {
    std::atomic<TNode*> Next{nullptr};
    std::chrono::system_clock::time_point When;
    int Level = 0;
    std::atomic<bool>* Flushed = nullptr; // set: a flush marker, not a line
    size_t TextSize = 0;
    // JSON lines only: the request the entry belongs to, taken on the sender's thread (whose
    // current request it may be), and what the line closing a request tells of it.
    std::shared_ptr<const TLogRequest> Request;
    std::unique_ptr<TLogRequestLine> Line;

    std::string_view Text() const { return {reinterpret_cast<const char*>(this + 1), TextSize}; }

    // A node with room for text behind it, the text copied in; its memory from the sending
    // thread's pool (LogEntryPool), given back by the writer.
    static TNode* NewLine(std::string_view text) {
        void* memory = LogEntryPool::Take(sizeof(TNode) + text.size());
        auto* node = new (memory) TNode;
        node->TextSize = text.size();
        std::copy(text.begin(), text.end(), reinterpret_cast<char*>(node + 1));
        return node;
    }
    static void Free(TNode* node) {
        node->~TNode();
        LogEntryPool::Release(node);
    }
};

size_t TLogBatch::LinesWithin(size_t written) const {
    return static_cast<size_t>(std::upper_bound(Ends.begin(), Ends.end(), written) - Ends.begin());
}

TBatchedLogAppender::TBatchedLogAppender(int logLevel, std::string lineEnd)
    : FLogLevel(logLevel), FLineEnd(std::move(lineEnd)) {
    FStub = TNode::NewLine({});
    FHead.store(FStub);
    FTail = FStub;
    FSlot = AddCrashFlush(&TBatchedLogAppender::WriteFromSignal, this);
}

TBatchedLogAppender::~TBatchedLogAppender() {
    StopWriter();
    // Whatever is left (nothing once the writer ran) and the stub.
    for (TNode* node = FTail; node;) {
        TNode* next = node->Next.load();
        if (node->Flushed) {
            node->Flushed->store(true);
            node->Flushed->notify_all();
        }
        TNode::Free(node);
        node = next;
    }
}

void TBatchedLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& entry) {
    if (FLogLevel < logLevel) return;
    if (const std::string* text = entry->StoredMessage())
        Enqueue(logLevel, *text, entry.get());
    else
        Enqueue(logLevel, entry->GetMessage(), entry.get());
}

void TBatchedLogAppender::SendText(int logLevel, const std::string& text) {
    if (FLogLevel < logLevel) return;
    Enqueue(logLevel, text, nullptr);
}

void TBatchedLogAppender::SendTexts(int logLevel, std::span<const std::string_view> texts) {
    if (FLogLevel < logLevel) return;
    // Lines sent together are few (those of one request's start, say): room for them on the stack.
    constexpr size_t ON_STACK = 8;
    for (size_t first = 0; first < texts.size(); first += ON_STACK) {
        TLine lines[ON_STACK];
        const size_t count = std::min(ON_STACK, texts.size() - first);
        for (size_t i = 0; i < count; ++i)
            lines[i].Text = texts[first + i];
        Enqueue(logLevel, std::span<const TLine>(lines, count));
    }
}

void TBatchedLogAppender::SendEntry(int logLevel, const ILog& entry) {
    if (FLogLevel < logLevel) return;
    if (const std::string* text = entry.StoredMessage())
        Enqueue(logLevel, *text, &entry);
    else
        Enqueue(logLevel, entry.GetMessage(), &entry);
}

void TBatchedLogAppender::Enqueue(int logLevel, std::string_view text, const ILog* entry) {
    const TLine line{text, entry};
    Enqueue(logLevel, std::span<const TLine>(&line, 1));
}

void TBatchedLogAppender::Enqueue(int logLevel, std::span<const TLine> lines) {
    // The writer starts with the first line; afterwards one load tells that it runs (call_once
    // itself sets up thread-local state on every call).
    if (!FRunning.load(std::memory_order_acquire))
        std::call_once(FStarted, [this] {
            FWriterPid.store(::getpid());
            FWriter = std::thread([this] { WriterLoop(); });
            FRunning.store(true);
        });
    size_t size = 0;
    size_t count = 0;
    for (const TLine& line : lines)
        if (!FJsonLines || !line.Text.empty()) {
            size += line.Text.size() + 64;
            ++count;
        }
    if (count == 0) return;
    const size_t before = FQueuedBytes.fetch_add(size, std::memory_order_relaxed);
    if (before >= MAX_QUEUED_BYTES) {
        // The output is far behind: the lines are dropped rather than waited for.
        FQueuedBytes.fetch_sub(size, std::memory_order_relaxed);
        FDropped.fetch_add(count, std::memory_order_relaxed);
        FBoundDropped.fetch_add(count, std::memory_order_relaxed);
        NoteBoundDrops(false);
        return;
    }
    const auto when = std::chrono::system_clock::now();
    TNode* first = nullptr;
    TNode* last = nullptr;
    for (const TLine& line : lines) {
        if (FJsonLines && line.Text.empty()) continue;
        TNode* node = TNode::NewLine(line.Text);
        node->When = when;
        node->Level = logLevel;
        if (FJsonLines) {
            // A plain text belongs to the thread's current request, as a TLogMessage made here would.
            node->Request = line.Entry ? line.Entry->Request() : CurrentLogRequest();
            if (const TLogRequestLine* requestLine = line.Entry ? line.Entry->RequestLine() : nullptr)
                node->Line = std::make_unique<TLogRequestLine>(*requestLine);
        }
        if (last)
            last->Next.store(node, std::memory_order_relaxed);
        else
            first = node;
        last = node;
    }
    Push(first, last);
    if (CrashUnderWay()) ParkForTheCrash();
    // Woken when the queue reaches HIGH_WATER, or when the writer sleeps (and this sender is the
    // one that sees it first).
    const bool reachedHighWater = before < HIGH_WATER && before + size >= HIGH_WATER;
    if (reachedHighWater || (FSleeping.load() && FSleeping.exchange(false))) Wake();
}

void TBatchedLogAppender::Push(TNode* first, TNode* last) {
    // The chain's own links were stored before: the release below publishes them with the chain.
    TNode* previous = FHead.exchange(last);
    previous->Next.store(first, std::memory_order_release);
}

void TBatchedLogAppender::Wake() {
    FWake.fetch_add(1);
    FutexWake(FWake);
}

void TBatchedLogAppender::Flush() {
    if (!FRunning.load() || FStopping.load()) return;
    std::atomic<bool> done{false};
    TNode* marker = TNode::NewLine({});
    marker->Flushed = &done;
    Push(marker);
    Wake();
    done.wait(false);
}

void TBatchedLogAppender::StopWriter() {
    // From here on a crash signal's handler leaves this appender alone: its output is going.
    RemoveCrashFlush(FSlot);
    FSlot = -1;
    if (!FRunning.load() || !FWriter.joinable()) return;
    FStopping.store(true);
    Wake();
    FWriter.join();
    NoteBoundDrops(true); // the last word on what the bound dropped
}

void TBatchedLogAppender::NoteBoundDrops(bool force) {
    if (FBoundDropped.load(std::memory_order_relaxed) == 0) return;
    const long long now = SteadyMillis();
    long long last = FBoundNoticeMillis.load(std::memory_order_relaxed);
    if (!force && last != 0 && now - last < 1000) return;
    // One sender writes the notice; the others count on.
    if (!FBoundNoticeMillis.compare_exchange_strong(last, now)) return;
    const unsigned long long dropped = FBoundDropped.exchange(0);
    if (dropped == 0) return;
    const std::string notice = FOutput.Name + " falls behind: " + std::to_string(MAX_QUEUED_BYTES >> 20) +
                               " MiB of lines wait; " + std::to_string(dropped) + " lines dropped\n";
    SignalSafeWriteAll(STDERR_FILENO, notice.data(), notice.size());
}

TBatchedLogAppender::TNode* TBatchedLogAppender::Pop() {
    // The consumer's side of the queue: FTail is the next entry, the stub marks an empty end. One
    // consumer at a time: the writer or a crash signal's handler, whichever holds FTaking (a handler
    // on the writer's own thread takes the queue without it).
    assert(FTaking.load() || CrashUnderWay());
    TNode* tail = FTail;
    TNode* next = tail->Next.load(std::memory_order_acquire);
    if (tail == FStub) {
        if (!next) return nullptr;
        FTail = tail = next;
        next = next->Next.load(std::memory_order_acquire);
    }
    if (!next) {
        if (tail != FHead.load()) return nullptr; // a sender is linking its entry: taken next time
        FStub->Next.store(nullptr, std::memory_order_relaxed);
        Push(FStub);
        next = tail->Next.load(std::memory_order_acquire);
        if (!next) return nullptr;
    }
    FTail = next;
    return tail;
}

bool TBatchedLogAppender::QueueEmpty() const {
    return FTail == FStub && FHead.load() == FStub;
}

size_t TBatchedLogAppender::TakeQueue(TLogBatch& batch, std::vector<std::atomic<bool>*>& markers) {
    size_t bytes = 0;
    long long last = FLastMillis.load(std::memory_order_relaxed);
    while (TNode* tail = Pop()) {
        if (tail->Flushed) {
            markers.push_back(tail->Flushed);
        } else {
            assert(tail != FStub);
            if (FPlainLines)
                batch.Bytes += tail->Text();
            else if (FJsonLines)
                FJsonLine.Append(batch.Bytes, tail->When, tail->Level, tail->Text(), tail->Request.get(),
                                 tail->Line.get());
            else
                AppendLogLine(batch.Bytes, FClock.Stamp(tail->When), tail->Level, tail->Text());
            batch.Bytes += FLineEnd;
            batch.Ends.push_back(batch.Bytes.size());
            bytes += tail->TextSize + 64;
            last = std::max<long long>(
                last, std::chrono::floor<std::chrono::milliseconds>(tail->When).time_since_epoch().count());
        }
        TNode::Free(tail);
    }
    if (bytes > 0) {
        const std::time_t t = static_cast<std::time_t>(last / 1000);
        std::tm local{};
        localtime_r(&t, &local);
        FUtcOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
        FLastMillis.store(last, std::memory_order_relaxed);
    }
    return bytes;
}

void TBatchedLogAppender::WriterLoop() {
    // Named for itself: it would inherit the name of the thread whose line started it (an I/O
    // thread's, say).
    pthread_setname_np(pthread_self(), "log-writer");
    TLogBatch batch;
    std::vector<std::atomic<bool>*> markers;
    for (;;) {
        // Held by a crash signal's handler only while it writes the rest itself.
        for (bool expected = false; !FTaking.compare_exchange_weak(expected, true); expected = false) {
            if (CrashUnderWay()) ParkForTheCrash();
            const timespec pause{0, 100000};
            ::nanosleep(&pause, nullptr);
        }
        if (CrashUnderWay()) {
            FTaking.store(false);
            ParkForTheCrash();
        }
        const size_t bytes = TakeQueue(batch, markers);
        if (!batch.Ends.empty()) {
            size_t dropped = 0;
            try {
                dropped = FOutput.Write(batch);
            } catch (...) {
                dropped = batch.LineCount(); // a sender never fails for its output
            }
            FDropped.fetch_add(dropped, std::memory_order_relaxed);
        }
        FTaking.store(false);
        [[maybe_unused]] const size_t queued = FQueuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
        assert(queued >= bytes); // a line's bytes are counted before it is linked in
        for (auto* marker : markers) {
            marker->store(true);
            marker->notify_all();
        }
        const bool worked = !batch.Ends.empty() || !markers.empty();
        markers.clear();
        batch.Bytes.clear();
        batch.Ends.clear();
        if (batch.Bytes.capacity() > KEPT_CAPACITY) batch = TLogBatch{};
        NoteBoundDrops(false); // what the last senders dropped, once a second has passed

        const uint32_t word = FWake.load();
        if (FStopping.load()) {
            if (QueueEmpty()) return;
            continue;
        }
        if (worked) {
            // Lines come: the next look in LINGER, or sooner when a sender wakes it.
            const timespec linger{0, std::chrono::duration_cast<std::chrono::nanoseconds>(LINGER).count()};
            FutexWait(FWake, word, &linger);
            continue;
        }
        // None since the last look: sleep until a sender wakes it (the sender sees FSleeping set, or
        // this thread sees the sender's entry). Sleeping at once rather than looking every LINGER
        // for a while keeps an idle writer from waking up a thousand times a second between the
        // lines of a slow trickle (a login every 20 ms, say), each time taking the CPU of a thread
        // at work.
        FSleeping.store(true);
        if (!QueueEmpty() || FStopping.load()) {
            FSleeping.store(false);
            continue;
        }
        FutexWait(FWake, word, nullptr);
        FSleeping.store(false);
    }
}

void TBatchedLogAppender::WriteFromSignal(void* appender) {
    static_cast<TBatchedLogAppender*>(appender)->WriteFromSignal();
}

// The next entry a crash signal's handler writes, or null once the queue is empty. An entry whose
// sender is still linking it in is waited for a little (its sender may be this very thread,
// interrupted: then it is left after 100 waits in all). Entries are not freed: the process is about
// to end, and free is not safe here.
TBatchedLogAppender::TNode* TBatchedLogAppender::NextFromSignal(int& waits) {
    while (waits < 100) {
        TNode* tail = Pop();
        if (!tail) {
            if (QueueEmpty()) return nullptr;
            const timespec pause{0, 100000};
            ::nanosleep(&pause, nullptr);
            ++waits;
            continue;
        }
        if (!tail->Flushed) return tail;
    }
    return nullptr;
}

void TBatchedLogAppender::WriteFromSignal() {
    // A child forked after the writer started has a copy of the queue, not the writer: the lines
    // are the parent's to write.
    if (!FRunning.load() || FWriterPid.load() != ::getpid()) return;
    // Only one thread may take the queue: wait up to 2 s for the writer to finish the batch under
    // way (it takes no other once CrashUnderWay holds), unless this thread is the writer itself.
    if (FWriter.get_id() != std::this_thread::get_id()) {
        bool idle = false;
        for (int i = 0; i < 20000; ++i) {
            bool expected = false;
            if (FTaking.compare_exchange_strong(expected, true)) {
                idle = true;
                break;
            }
            const timespec pause{0, 100000};
            ::nanosleep(&pause, nullptr);
        }
        if (!idle) return;
    }
    const int fd = FOutput.SignalFd ? FOutput.SignalFd() : -1;
    if (fd < 0) return;
    if (FJsonLines) return WriteJsonFromSignal(fd);
    static char buffer[1 << 16];
    size_t used = 0;
    long long last = FLastMillis.load();
    const long offset = FUtcOffset.load();
    int waits = 0;
    while (TNode* tail = NextFromSignal(waits)) {
        const std::string_view text = tail->Text();
        const size_t need = 64 + text.size() + FLineEnd.size();
        if (used + need > sizeof buffer) {
            SignalSafeWriteAll(fd, buffer, used);
            used = 0;
        }
        if (!text.empty()) {
            last = std::max<long long>(
                last, std::chrono::floor<std::chrono::milliseconds>(tail->When).time_since_epoch().count());
            if (!FPlainLines) { // the stamp and "[level] "
                used += SignalSafeStamp(buffer + used, last, offset);
                buffer[used++] = '[';
                used = static_cast<size_t>(SignalSafeDecimal(buffer + used, tail->Level) - buffer);
                buffer[used++] = ']';
                buffer[used++] = ' ';
            }
            if (text.size() <= sizeof buffer - used - FLineEnd.size()) {
                std::copy(text.begin(), text.end(), buffer + used);
                used += text.size();
            } else {
                SignalSafeWriteAll(fd, buffer, used);
                used = 0;
                SignalSafeWriteAll(fd, text.data(), text.size());
            }
        }
        std::copy(FLineEnd.begin(), FLineEnd.end(), buffer + used);
        used += FLineEnd.size();
    }
    SignalSafeWriteAll(fd, buffer, used);
}

// The JSON form of WriteFromSignal's lines: time, level, message and the request's id and server;
// the closing line's method, path, status and duration are left to the writer's full form.
void TBatchedLogAppender::WriteJsonFromSignal(int fd) {
    TSignalOut out(fd);
    long long last = FLastMillis.load();
    int waits = 0;
    while (TNode* tail = NextFromSignal(waits)) {
        last = std::max<long long>(
            last, std::chrono::floor<std::chrono::milliseconds>(tail->When).time_since_epoch().count());
        char time[32];
        char* end = SignalSafeDateTime(time, SignalSafeTime(last, 0), 'T');
        *end++ = 'Z';
        out.Put("{\"time\":\"", 9);
        out.Put(time, static_cast<size_t>(end - time));
        out.Put("\",\"level\":", 10);
        out.Put(static_cast<long long>(tail->Level));
        PutJsonMember(out, "message", tail->Text());
        if (tail->Request) {
            PutJsonMember(out, "request_id", tail->Request->RequestId);
            PutJsonMember(out, "server", tail->Request->Server);
            if (!tail->Request->Client.empty()) PutJsonMember(out, "client", tail->Request->Client);
            if (!tail->Request->Peer.empty()) PutJsonMember(out, "peer", tail->Request->Peer);
        }
        out.Put('}');
        out.Put(FLineEnd);
    }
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
        if (FOutput.CutUnfinishedLine && FOutput.CutUnfinishedLine(written - lineStart))
            written = lineStart;
        else
            FUnfinished.assign(batch.Bytes, written, batch.Ends[whole] - written);
    }
    return error;
}
