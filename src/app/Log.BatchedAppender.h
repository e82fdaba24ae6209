#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// An appender that writes its lines by group commit. Send stamps the line and queues it under the
// appender's lock; then one of the senders whose lines are queued takes the whole queue and writes it
// in one go, outside the lock, while the others wait for that write to end. So each line is out when
// its Send returns, the lines of one thread keep their order, the stamps follow the order of the
// output and never go back, and a burst of lines from many threads costs one write, not one each.
// Send never fails for an output that cannot be written: the lines are counted as dropped.
class TBatchedLogAppender : public ILogAppender {
public:
    void Send(int logLevel, const std::shared_ptr<ILog>& Log) override;
    bool WouldWrite(int logLevel) const override { return logLevel <= FLogLevel; }
    unsigned long long DroppedLines() const override { return FDropped.load(std::memory_order_relaxed); }
    // The lines' form: the text form (the default), or with json one JSON object per line
    // (TLogJsonLine), where entries with an empty text, the text form's blank lines, are left out.
    // Set before the first Send.
    void SetJsonLines(bool json) { FJsonLines = json; }

protected:
    // ALineEnd: what ends each line ("\r\n", "\n").
    TBatchedLogAppender(int ALogLevel, std::string ALineEnd);

    // Puts the batch out. Called by one thread at a time, never while the queue's lock is held.
    // Returns how many of the batch's lines are not in the output.
    virtual size_t WriteBatch(const TLogBatch& batch) = 0;

    // Writes the batch to fd, after the rest of a line that an earlier write left unfinished. A write
    // cut short is continued; when a write fails, `written` tells how many bytes of the batch went
    // out and the error is returned (0 when everything went out). A line the failure left unfinished
    // is then cut away with CutUnfinishedLine or else kept to be finished first by the next write, so
    // that no later line is ever glued to half a line.
    int WriteLines(int fd, const TLogBatch& batch, size_t& written);
    // Takes the last `bytes` bytes, half a line, out of the output again; false when it cannot.
    virtual bool CutUnfinishedLine(size_t /*bytes*/) { return false; }
    // The rest of an unfinished line belongs to an output that is no longer written to.
    void ForgetUnfinishedLine() { FUnfinished.clear(); }

    const int FLogLevel;

private:
    // Takes the queue, writes it and says so to the senders waiting for it. Called with the lock,
    // when no write is under way; returns without it.
    void WriteQueue(std::unique_lock<std::mutex>& lock);

    const std::string FLineEnd;
    std::mutex FCriticalSection; // guards the queue, its number and the start of a write
    TLogClock FClock;
    bool FJsonLines = false;
    TLogJsonLine FJsonLine;
    TLogBatch FQueued;          // lines waiting for the next write
    uint64_t FQueuedNumber = 1; // the number the queued lines will be written under
    // Set by the writer that starts a write (with the lock) and by the one that ends it (without),
    // watched by the senders waiting for it.
    std::atomic<bool> FWriterBusy{false};
    std::atomic<uint64_t> FWrittenNumber{0}; // every batch up to this number is through
    std::atomic<uint32_t> FEpoch{0};         // advanced by every write that ends; sleepers wait on it
    TLogBatch FWriting;                      // the lines of the write under way, owned by its writer
    std::string FUnfinished;                 // the rest of a line a failed write left unfinished (writer's)
    std::atomic<unsigned long long> FDropped{0};
};
