#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "common/Common.Logging.h"
#include "common/Log.JsonLine.h"

// The lines that one write puts out: the bytes, each line with its line end, and where each line ends.
struct TLogBatch {
    std::string Bytes;
    std::vector<size_t> Ends;

    size_t LineCount() const { return Ends.size(); }
    // How many lines lie wholly within the first `written` bytes.
    size_t LinesWithin(size_t written) const;
};

// Where a batched appender's lines go, handed in by the appender that owns the output.
struct TLogOutput {
    // Puts the batch out; how many of its lines are not in the output. The writer thread's.
    std::function<size_t(const TLogBatch&)> Write;
    // Takes the last `bytes` bytes, half a line, out of the output again; false when it cannot.
    // None: it never can.
    std::function<bool(size_t)> CutUnfinishedLine;
    // The descriptor a crash signal's handler writes the rest to, or -1.
    std::function<int()> SignalFd;
    // The output in notices on standard error: "log file <path>", "console log".
    std::string Name;
};

// An appender whose Send never waits: it notes the moment, copies the text into a queue entry and
// links it into a lock-free queue of many producers and one consumer (one atomic exchange), and a
// writer thread of the appender's own takes the whole queue, stamps and writes it in one go.
//
// Why a queue and a writer rather than a shared mapping of the file: the writer keeps what the file
// appender already does (following a moved file, cutting half a line a failed write left, counting
// what a full disk or a lost folder drops) in one thread, and a full disk can only fail a write,
// where a mapping's page would kill the process with SIGBUS.
//
// What holds:
// - the lines of one thread keep their order, and the output follows the order of the queue;
// - the stamps are made by the writer from each line's moment (TLogClock), so they never go back:
//   a line whose moment lies before the latest stamp written gets that stamp again;
// - the writer wakes every LINGER while lines come, or as soon as HIGH_WATER bytes wait, and sleeps
//   until the next line once a look finds none; a sender makes a system call only to wake it from
//   that sleep. Lines are thus in the output at most about LINGER after their Send;
// - Flush waits until everything sent before it is out (the program's end, a failed start);
//   a crash signal's handler writes what is queued (Log.CrashFlush); from the moment it starts, a
//   Send whose line it may have missed never returns (the thread waits for the end of the
//   process), so no thread goes on, to answer a request say, past a line that is lost;
// - a queue already holding MAX_QUEUED_BYTES drops the line (counted) rather than wait, and
//   standard error says "<output> falls behind: 64 MiB of lines wait; <N> lines dropped" at most
//   once a second while lines are dropped so, N counting those since the notice before.
// A sender never fails for an output that cannot be written: the lines are counted as dropped.
class TBatchedLogAppender : public ILogAppender {
public:
    static constexpr auto LINGER = std::chrono::milliseconds(1);
    static constexpr size_t HIGH_WATER = 256 * 1024;
    static constexpr size_t MAX_QUEUED_BYTES = 64 * 1024 * 1024;

    ~TBatchedLogAppender() override;

    void Send(int logLevel, const std::shared_ptr<ILog>& entry) override;
    // Copies the text straight into the queue entry: no entry object is made for it.
    void SendText(int logLevel, const std::string& text) override;
    // Links the texts' entries into the queue at once, with one moment for them all.
    void SendTexts(int logLevel, std::span<const std::string_view> texts) override;
    // Copies what the line needs of the entry into the queue entry, as Send does.
    void SendEntry(int logLevel, const ILog& entry) override;
    bool WouldWrite(int logLevel) const override { return logLevel <= FLogLevel; }
    unsigned long long DroppedLines() const override { return FDropped.load(std::memory_order_relaxed); }
    // Returns once every line sent before the call is in the output (or counted as dropped).
    void Flush() override;

    // The lines' form: the text form (the default), or with json one JSON object per line
    // (TLogJsonLine), where entries with an empty text, the text form's blank lines, are left out.
    // Set before the first Send.
    void SetJsonLines(bool json) { FJsonLines = json; }
    // Lines as they are sent, without stamp or level (an access log made in its own format).
    // Set before the first Send.
    void SetPlainLines(bool plain) { FPlainLines = plain; }

protected:
    // lineEnd: what ends each line ("\r\n", "\n").
    TBatchedLogAppender(int logLevel, std::string lineEnd);

    // Where the lines go: set by the appender's constructor, before any Send.
    void SetOutput(TLogOutput output) { FOutput = std::move(output); }

    // Writes the batch to fd, after the rest of a line that an earlier write left unfinished. A write
    // cut short is continued; when a write fails, `written` tells how many bytes of the batch went
    // out and the error is returned (0 when everything went out). A line the failure left unfinished
    // is then cut away with CutUnfinishedLine or else kept to be finished first by the next write, so
    // that no later line is ever glued to half a line.
    int WriteLines(int fd, const TLogBatch& batch, size_t& written);
    // The rest of an unfinished line belongs to an output that is no longer written to.
    void ForgetUnfinishedLine() { FUnfinished.clear(); }

    // Ends the writer after it has written everything queued. Derived destructors call it first,
    // while what WriteBatch uses still exists.
    void StopWriter();

    const int FLogLevel;

private:
    struct TNode;
    // A line to queue: its text and, for JSON lines, the entry whose request and request line it
    // carries (null: the thread's current request, no request line).
    struct TLine {
        std::string_view Text;
        const ILog* Entry = nullptr;
    };
    // Send's work once the level passed: the lines' entries, chained, linked into the queue with
    // one exchange and counted with one addition, so that lines sent together cost the queue's
    // shared cache line one visit.
    void Enqueue(int logLevel, std::span<const TLine> lines);
    void Enqueue(int logLevel, std::string_view text, const ILog* entry);
    // Links the chain first..last (already linked among themselves) in at the queue's end.
    void Push(TNode* first, TNode* last);
    void Push(TNode* node) { Push(node, node); }
    // Takes the oldest entry off the queue (the writer, or a crash signal's handler); null when
    // there is none yet.
    TNode* Pop();
    void Wake();
    void WriterLoop();
    // Takes the queued entries into the batch (flush markers into `markers`); the bytes they held.
    size_t TakeQueue(TLogBatch& batch, std::vector<std::atomic<bool>*>& markers);
    bool QueueEmpty() const;
    // The notice of lines dropped at the queue's bound, when one is due (force: whatever the time).
    void NoteBoundDrops(bool force);
    TNode* NextFromSignal(int& waits);
    // A crash signal handler's write of what is queued, with nothing but system calls that are
    // safe there, waiting up to 2 s for a write under way (registered with AddCrashFlush).
    static void WriteFromSignal(void* appender);
    void WriteFromSignal();
    void WriteJsonFromSignal(int fd);

    // The members are grouped by who writes them, each group on cache lines of its own, so that
    // a sender's reads of what rarely changes never wait for a line another thread just wrote.
    // Read by every sender, written rarely:
    const std::string FLineEnd;
    TLogOutput FOutput;
    bool FJsonLines = false;
    bool FPlainLines = false;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FSleeping{false}; // the writer waits for a sender to wake it
    std::atomic<bool> FStopping{false};
    int FSlot = -1; // in the crash handler's table (AddCrashFlush)
    // Written by every sender for every line, both in one line's ownership: the queue's end, which
    // producers exchange, and the bytes queued.
    alignas(64) std::atomic<TNode*> FHead;
    std::atomic<size_t> FQueuedBytes{0};
    // The writer's (and the dropped count, which senders touch only when they drop):
    alignas(64) TNode* FTail; // the writer follows FTail from the stub
    TNode* FStub;
    std::atomic<uint32_t> FWake{0};   // the writer's futex word
    std::atomic<bool> FTaking{false}; // the writer (or a signal handler) is taking the queue
    std::once_flag FStarted;
    std::atomic<pid_t> FWriterPid{0}; // the process the writer runs in
    std::thread FWriter;
    TLogClock FClock;                      // the writer's
    TLogJsonLine FJsonLine;                // the writer's
    std::atomic<long long> FLastMillis{0}; // the latest stamp written, for a signal handler
    std::atomic<long> FUtcOffset{0};       // local time's offset then, seconds
    std::string FUnfinished;               // the rest of a line a failed write left unfinished (writer's)
    std::atomic<unsigned long long> FDropped{0};
    // Lines dropped at the queue's bound since the last notice, and when that was (steady clock,
    // milliseconds; 0: none yet).
    std::atomic<unsigned long long> FBoundDropped{0};
    std::atomic<long long> FBoundNoticeMillis{0};
};
