#pragma once

#include <atomic>
#include <cstdint>

// How little progress a connection has made, for the choice of the one to close at the connection
// cap: the lowest rank goes first, 0 never (a chain is making its answer, or it is going already).
// The kind of stall orders first, then the time it began: incomplete requests (a head or body still
// coming, no byte yet on a new connection, or the lingering close after a refusal), the oldest
// first; then idle keep-alive connections, the longest idle first; then those waiting for a client
// to read its answer, the longest waiting first. Written on the connection's threads, read from any.
class THttpEvictionRank {
public:
    enum class TStall : int64_t { Incomplete = 0, Idle = 1, Reading = 2 };

    int64_t Value() const { return FRank.load(std::memory_order_relaxed); }
    // Stalled in this way since the steady clock's nanoseconds given (0: now).
    void MarkStalled(TStall kind, int64_t since = 0);
    // Making its answer, or going: never chosen.
    void MarkBusy() { FRank.store(0, std::memory_order_relaxed); }

private:
    std::atomic<int64_t> FRank{0};
};
