#include "program/Log.BatchedAppender.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <new>

#include "program/Log.EntryPool.h"

namespace {

// A batch buffer that grew beyond this during a burst is given back after its write.
constexpr size_t KEPT_CAPACITY = 1 << 20;

// The appenders a crash signal's handler flushes.
constexpr int SIGNAL_SLOTS = 8;
std::atomic<TBatchedLogAppender*> gSignalSlots[SIGNAL_SLOTS];
// Set by a crash signal's handler before it writes the queues out: from then on no writer takes a
// batch, and a sender whose line may have come too late for the handler never returns, so that no
// thread goes on (to send an answer, say) after a line the process will not write.
std::atomic<bool> gCrashing{false};

[[noreturn]] void ParkForTheCrash() {
    for (;;)
        ::pause();
}

void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, const timespec* timeout) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Appends n as `width` decimal digits.
char* Digits(char* out, long long n, int width) {
    for (int i = width - 1; i >= 0; --i, n /= 10)
        out[i] = static_cast<char>('0' + n % 10);
    return out + width;
}

// A moment broken into its calendar fields, made without the C library's time functions (which may
// take locks): for a crash signal's handler.
struct TSignalSafeTime {
    long long Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// Milliseconds since the epoch, offsetSeconds from UTC, to the civil date (proleptic Gregorian).
TSignalSafeTime SignalSafeTime(long long millis, long offsetSeconds) {
    const long long local = millis + static_cast<long long>(offsetSeconds) * 1000;
    long long seconds = local >= 0 ? local / 1000 : -((-local + 999) / 1000);
    const long long part = local - seconds * 1000;
    long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const long long inDay = seconds - days * 86400;
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2);
    return {year, month, day, inDay / 3600, inDay / 60 % 60, inDay % 60, part};
}

// "yyyy-mm-dd" dateTimeSeparator "HH:nn:ss.zzz" into out; the end of what was written.
char* SignalSafeDateTime(char* out, const TSignalSafeTime& t, char dateTimeSeparator) {
    char* p = out;
    p = Digits(p, t.Year, 4);
    *p++ = '-';
    p = Digits(p, t.Month, 2);
    *p++ = '-';
    p = Digits(p, t.Day, 2);
    *p++ = dateTimeSeparator;
    p = Digits(p, t.Hour, 2);
    *p++ = ':';
    p = Digits(p, t.Minute, 2);
    *p++ = ':';
    p = Digits(p, t.Second, 2);
    *p++ = '.';
    return Digits(p, t.Millisecond, 3);
}

// "[yyyy-mm-dd HH:nn:ss.zzz]" in local time, offsetSeconds from UTC.
size_t SignalSafeStamp(char* out, long long millis, long offsetSeconds) {
    char* p = out;
    *p++ = '[';
    p = SignalSafeDateTime(p, SignalSafeTime(millis, offsetSeconds), ' ');
    *p++ = ']';
    return static_cast<size_t>(p - out);
}

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Output for a crash signal's handler: a fixed buffer written out whenever it fills.
class TSignalOut {
public:
    explicit TSignalOut(int fd) : FFd(fd) {}
    ~TSignalOut() { Drain(); }
    void Put(char c) {
        if (FUsed == sizeof FBuffer) Drain();
        FBuffer[FUsed++] = c;
    }
    void Put(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            Put(data[i]);
    }
    void Put(const std::string& text) { Put(text.data(), text.size()); }
    void Put(long long n) {
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        const bool negative = n < 0;
        unsigned long long u =
            negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
        do
            *--p = static_cast<char>('0' + u % 10);
        while (u /= 10);
        if (negative) *--p = '-';
        Put(p, static_cast<size_t>(end - p));
    }
    void Drain() {
        WriteAll(FFd, FBuffer, FUsed);
        FUsed = 0;
    }

private:
    static inline char FBuffer[1 << 16];
    const int FFd;
    size_t FUsed = 0;
};

// A JSON string's content: quote, backslash and control characters escaped, other bytes as they
// are (the texts are UTF-8; the writer's full form also mends bytes that are not).
void PutJsonText(TSignalOut& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.Put('\\');
            out.Put(c);
        } else if (byte < 0x20 || byte == 0x7f) {
            out.Put("\\u00", 4);
            out.Put(hex[byte >> 4]);
            out.Put(hex[byte & 15]);
        } else {
            out.Put(c);
        }
    }
}

void PutJsonMember(TSignalOut& out, const char* name, std::string_view value) {
    out.Put(",\"", 2);
    out.Put(name, std::char_traits<char>::length(name));
    out.Put("\":\"", 3);
    PutJsonText(out, value);
    out.Put('"');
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

TBatchedLogAppender::TBatchedLogAppender(int ALogLevel, std::string ALineEnd)
    : FLogLevel(ALogLevel), FLineEnd(std::move(ALineEnd)) {
    FStub = TNode::NewLine({});
    FHead.store(FStub);
    FTail = FStub;
    for (int i = 0; i < SIGNAL_SLOTS; ++i) {
        TBatchedLogAppender* none = nullptr;
        if (gSignalSlots[i].compare_exchange_strong(none, this)) {
            FSlot = i;
            break;
        }
    }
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

void TBatchedLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& Log) {
    if (FLogLevel < logLevel) return;
    if (const std::string* text = Log->StoredMessage())
        Enqueue(logLevel, *text, Log.get());
    else
        Enqueue(logLevel, Log->GetMessage(), Log.get());
}

void TBatchedLogAppender::SendText(int logLevel, const std::string& text) {
    if (FLogLevel < logLevel) return;
    Enqueue(logLevel, text, nullptr);
}

void TBatchedLogAppender::Enqueue(int logLevel, std::string_view text, const ILog* entry) {
    if (FJsonLines && text.empty()) return;
    // The writer starts with the first line; afterwards one load tells that it runs (call_once
    // itself sets up thread-local state on every call).
    if (!FRunning.load(std::memory_order_acquire))
        std::call_once(FStarted, [this] {
            FWriterPid.store(::getpid());
            FWriter = std::thread([this] { WriterLoop(); });
            FRunning.store(true);
        });
    const size_t size = text.size() + 64;
    const size_t before = FQueuedBytes.fetch_add(size, std::memory_order_relaxed);
    if (before >= MAX_QUEUED_BYTES) {
        // The output is far behind: the line is dropped rather than waited for.
        FQueuedBytes.fetch_sub(size, std::memory_order_relaxed);
        FDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    TNode* node = TNode::NewLine(text);
    node->When = std::chrono::system_clock::now();
    node->Level = logLevel;
    if (FJsonLines) {
        // A plain text belongs to the thread's current request, as a TLogMessage made here would.
        node->Request = entry ? entry->Request() : CurrentLogRequest();
        if (const TLogRequestLine* line = entry ? entry->RequestLine() : nullptr)
            node->Line = std::make_unique<TLogRequestLine>(*line);
    }
    Push(node);
    if (gCrashing.load()) ParkForTheCrash();
    if (before < HIGH_WATER && before + size >= HIGH_WATER)
        Wake();
    else if (FSleeping.load() && FSleeping.exchange(false))
        Wake();
}

void TBatchedLogAppender::Push(TNode* node) {
    TNode* previous = FHead.exchange(node);
    previous->Next.store(node, std::memory_order_release);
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
    if (FSlot >= 0) gSignalSlots[FSlot].store(nullptr);
    FSlot = -1;
    if (!FRunning.load() || !FWriter.joinable()) return;
    FStopping.store(true);
    Wake();
    FWriter.join();
}

TBatchedLogAppender::TNode* TBatchedLogAppender::Pop() {
    // The consumer's side of the queue: FTail is the next entry, the stub marks an empty end.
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
    auto lastLine = std::chrono::steady_clock::now();
    for (;;) {
        // Held by a crash signal's handler only while it writes the rest itself.
        for (bool expected = false; !FTaking.compare_exchange_weak(expected, true); expected = false) {
            if (gCrashing.load()) ParkForTheCrash();
            const timespec pause{0, 100000};
            ::nanosleep(&pause, nullptr);
        }
        if (gCrashing.load()) {
            FTaking.store(false);
            ParkForTheCrash();
        }
        const size_t bytes = TakeQueue(batch, markers);
        if (!batch.Ends.empty()) {
            size_t dropped = 0;
            try {
                dropped = WriteBatch(batch);
            } catch (...) {
                dropped = batch.LineCount(); // a sender never fails for its output
            }
            FDropped.fetch_add(dropped, std::memory_order_relaxed);
        }
        FTaking.store(false);
        FQueuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
        for (auto* marker : markers) {
            marker->store(true);
            marker->notify_all();
        }
        const bool worked = !batch.Ends.empty() || !markers.empty();
        markers.clear();
        batch.Bytes.clear();
        batch.Ends.clear();
        if (batch.Bytes.capacity() > KEPT_CAPACITY) batch = TLogBatch{};
        const auto now = std::chrono::steady_clock::now();
        if (worked) lastLine = now;

        const uint32_t word = FWake.load();
        if (FStopping.load()) {
            if (QueueEmpty()) return;
            continue;
        }
        if (now - lastLine < IDLE) {
            // Lines come: the next look in LINGER, or sooner when a sender wakes it.
            const timespec linger{0, std::chrono::duration_cast<std::chrono::nanoseconds>(LINGER).count()};
            FutexWait(FWake, word, &linger);
            continue;
        }
        // None for a while: sleep until a sender wakes it (the sender sees FSleeping set, or this
        // thread sees the sender's entry).
        FSleeping.store(true);
        if (!QueueEmpty() || FStopping.load()) {
            FSleeping.store(false);
            continue;
        }
        FutexWait(FWake, word, nullptr);
        FSleeping.store(false);
    }
}

void TBatchedLogAppender::FlushAllFromSignal() {
    gCrashing.store(true);
    for (auto& slot : gSignalSlots)
        if (TBatchedLogAppender* appender = slot.load()) appender->WriteFromSignal();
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
    // way (it takes no other once gCrashing is set), unless this thread is the writer itself.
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
    const int fd = SignalFd();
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
            WriteAll(fd, buffer, used);
            used = 0;
        }
        if (!text.empty()) {
            last = std::max<long long>(
                last, std::chrono::floor<std::chrono::milliseconds>(tail->When).time_since_epoch().count());
            if (!FPlainLines) { // the stamp and "[level] "
                used += SignalSafeStamp(buffer + used, last, offset);
                buffer[used++] = '[';
                char level[12];
                char* end = level + sizeof level;
                char* p = end;
                long long n = tail->Level < 0 ? -static_cast<long long>(tail->Level) : tail->Level;
                do
                    *--p = static_cast<char>('0' + n % 10);
                while (n /= 10);
                if (tail->Level < 0) *--p = '-';
                while (p < end)
                    buffer[used++] = *p++;
                buffer[used++] = ']';
                buffer[used++] = ' ';
            }
            if (text.size() <= sizeof buffer - used - FLineEnd.size()) {
                std::copy(text.begin(), text.end(), buffer + used);
                used += text.size();
            } else {
                WriteAll(fd, buffer, used);
                used = 0;
                WriteAll(fd, text.data(), text.size());
            }
        }
        std::copy(FLineEnd.begin(), FLineEnd.end(), buffer + used);
        used += FLineEnd.size();
    }
    WriteAll(fd, buffer, used);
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
        if (CutUnfinishedLine(written - lineStart))
            written = lineStart;
        else
            FUnfinished.assign(batch.Bytes, written, batch.Ends[whole] - written);
    }
    return error;
}

namespace {

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gPreviousActions[sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0]];

void OnCrashSignal(int signal) {
    TBatchedLogAppender::FlushAllFromSignal();
    for (size_t i = 0; i < sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0]; ++i)
        if (CRASH_SIGNALS[i] == signal) ::sigaction(signal, &gPreviousActions[i], nullptr);
    ::raise(signal);
}

} // namespace

void InstallCrashLogFlush() {
    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    for (size_t i = 0; i < sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0]; ++i)
        ::sigaction(CRASH_SIGNALS[i], &action, &gPreviousActions[i]);
}
