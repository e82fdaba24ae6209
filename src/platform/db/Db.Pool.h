#pragma once

#include "platform/db/Db.Link.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How many times a borrower gave up waiting for a free pooled connection, in this process.
unsigned long long DbPoolWaitTimeouts();

// Up to Size open sessions to one set of connection settings, lent to one connection at a time.
// A session goes back with its state reset when something may have changed it, keeps its prepared
// statements otherwise, and is closed instead when it broke during the call or has lived too long.
// Before it is lent again, a session is checked for a hang-up by the server (without a round trip)
// and, after IDLE_CHECK of idleness, pinged; a dead one is replaced by a new session.
class TDbPool {
public:
    // An idle session older than this is pinged before it is lent.
    static constexpr std::chrono::seconds IDLE_CHECK{5};
    // A session is closed instead of being lent or taken back once it is this old, so that a moved
    // server or a changed password reaches every session.
    static constexpr std::chrono::seconds MAX_LIFETIME{300};

    TDbPool(size_t size, std::chrono::milliseconds wait) : FSize(size), FWait(wait) {}
    TDbPool(const TDbPool&) = delete;
    TDbPool& operator=(const TDbPool&) = delete;

    // The process's pool for these session settings with this size and wait, made on first use.
    static std::shared_ptr<TDbPool> For(const TDbLinkSettings& settings, size_t size,
                                        std::chrono::milliseconds wait);

    // An idle session, or a new one opened with the settings while fewer than Size are open; when
    // all are lent, waits for one up to the pool's wait and then raises EDatabaseError.
    std::unique_ptr<TDbLink> Borrow(const TDbLinkSettings& settings);
    // Takes a lent session back (see the class comment).
    void GiveBack(std::unique_ptr<TDbLink> link);
    // Closes a lent session that broke and opens a new one in its place, which stays lent; when
    // that fails, the place is freed and EDatabaseError raised.
    std::unique_ptr<TDbLink> Replace(std::unique_ptr<TDbLink> broken, const TDbLinkSettings& settings);

    size_t Size() const { return FSize; }
    // Sessions open now, lent or idle.
    size_t OpenCount() const;
    size_t IdleCount() const;

private:
    // Opens a session for a counted place in the pool; frees the place when the attempt fails.
    std::unique_ptr<TDbLink> OpenCounted(const TDbLinkSettings& settings);
    void Forget(std::unique_ptr<TDbLink> link);

    const size_t FSize;
    const std::chrono::milliseconds FWait;
    mutable std::mutex FMutex;
    std::condition_variable FFreed;
    std::vector<std::unique_ptr<TDbLink>> FIdle;
    size_t FOpen = 0;
};
