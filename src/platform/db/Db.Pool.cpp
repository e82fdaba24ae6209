#include "platform/db/Db.Pool.h"

#include <cassert>
#include <mysql.h>
#include <poll.h>

#include <atomic>
#include <map>

namespace {

std::atomic<unsigned long long> gWaitTimeouts{0};

using Clock = std::chrono::steady_clock;

// True when the server has hung up or sent something unasked (a killed session's farewell): an idle
// session has nothing to read. Costs a system call, no round trip.
bool HungUp(MYSQL* handle) {
    pollfd p{};
    p.fd = static_cast<int>(mysql_get_socket(handle));
    p.events = POLLIN | POLLRDHUP;
    return p.fd < 0 || ::poll(&p, 1, 0) != 0;
}

// Whether the link may serve the next borrower as it is.
bool Usable(TDbLink& link, Clock::time_point now) {
    if (now - link.Opened >= TDbPool::MAX_LIFETIME || HungUp(link.Handle)) return false;
    return now - link.LastUsed < TDbPool::IDLE_CHECK || mysql_ping(link.Handle) == 0;
}

// Brings the session back to the state of a new one; its prepared statements are gone with it.
bool Reset(TDbLink& link) {
    link.CloseStatements();
    if (mysql_reset_connection(link.Handle) != 0) return false;
    link.Dirty = false;
    return true;
}

} // namespace

unsigned long long DbPoolWaitTimeouts() {
    return gWaitTimeouts.load(std::memory_order_relaxed);
}

std::shared_ptr<TDbPool> TDbPool::For(const TDbLinkSettings& settings, size_t size,
                                      std::chrono::milliseconds wait) {
    // Never destroyed: worker threads may still borrow while the process ends.
    static auto* mutex = new std::mutex;
    static auto* pools = new std::map<std::string, std::shared_ptr<TDbPool>>;
    const std::string key = settings.Key() + "|" + std::to_string(size) + "|" + std::to_string(wait.count());
    std::lock_guard lock(*mutex);
    auto& pool = (*pools)[key];
    if (!pool) pool = std::make_shared<TDbPool>(size, wait);
    return pool;
}

std::unique_ptr<TDbLink> TDbPool::OpenCounted(const TDbLinkSettings& settings) {
    try {
        auto link = TDbLink::Open(settings);
        link->KeepStatements = true;
        return link;
    } catch (...) {
        {
            std::lock_guard lock(FMutex);
            assert(FOpen > 0);
            --FOpen;
        }
        FFreed.notify_one();
        throw;
    }
}

void TDbPool::Forget(std::unique_ptr<TDbLink> link) {
    link.reset(); // closes outside the lock
    {
        std::lock_guard lock(FMutex);
        assert(FOpen > 0);
        --FOpen;
    }
    FFreed.notify_one();
}

std::unique_ptr<TDbLink> TDbPool::Borrow(const TDbLinkSettings& settings) {
    const auto deadline = Clock::now() + FWait;
    std::unique_lock lock(FMutex);
    for (;;) {
        if (!FIdle.empty()) {
            auto link = std::move(FIdle.back());
            FIdle.pop_back();
            lock.unlock();
            if (Usable(*link, Clock::now())) {
                link->Reused = true;
                return link;
            }
            Forget(std::move(link));
            lock.lock();
            continue;
        }
        assert(FIdle.size() <= FOpen && FOpen <= FSize); // at most Size open, idle ones among them
        if (FOpen < FSize) {
            ++FOpen;
            lock.unlock();
            return OpenCounted(settings);
        }
        if (FFreed.wait_until(lock, deadline) == std::cv_status::timeout && FIdle.empty() && FOpen >= FSize) {
            gWaitTimeouts.fetch_add(1, std::memory_order_relaxed);
            throw EDatabaseError("No pooled database connection became free within " +
                                 std::to_string(FWait.count()) + " ms (all " + std::to_string(FSize) +
                                 " are in use)");
        }
    }
}

std::unique_ptr<TDbLink> TDbPool::Replace(std::unique_ptr<TDbLink> broken, const TDbLinkSettings& settings) {
    broken.reset(); // its place in the pool goes to the new session
    return OpenCounted(settings);
}

void TDbPool::GiveBack(std::unique_ptr<TDbLink> link) {
    const auto now = Clock::now();
    if (link->Failed || now - link->Opened >= MAX_LIFETIME || (link->Dirty && !Reset(*link))) {
        Forget(std::move(link));
        return;
    }
    link->LastUsed = now;
    {
        std::lock_guard lock(FMutex);
        FIdle.push_back(std::move(link));
        assert(FIdle.size() <= FOpen);
    }
    FFreed.notify_one();
}

size_t TDbPool::OpenCount() const {
    std::lock_guard lock(FMutex);
    return FOpen;
}

size_t TDbPool::IdleCount() const {
    std::lock_guard lock(FMutex);
    return FIdle.size();
}
