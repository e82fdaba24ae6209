#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/Http.Middleware.h"
#include "platform/os/Os.Snapshot.h"

// One registered prefix: its chain, where the chain runs, and the count of its requests in progress,
// which a stopping dispatcher waits on.
struct THttpRoute {
    std::string Prefix;
    std::vector<std::string> Segments; // the prefix's path as RouteSegments gives it
    std::vector<std::shared_ptr<IHttpServerMiddleware>> Steps;
    THttpHandler Handler;
    // The chain may wait on something slower than the page cache (a database, say): it runs on the
    // worker pool. A chain that never does runs on the I/O thread that read the request.
    bool MayBlock = true;
    // When set, decides MayBlock for each request instead (see THttpDispatcher::SetMayBlockFor).
    std::function<bool(const THttpRequest&)> MayBlockFor;
    bool RunsOnWorker(const THttpRequest& request) const {
        return MayBlockFor ? MayBlockFor(request) : MayBlock;
    }
    // What a request for this prefix is answered once the dispatcher has stopped while its port
    // still serves: 503 with this content type and body (none when empty), and the connection closes.
    std::string StoppedContentType;
    std::string StoppedBody;
    // Set on the entry a stopped dispatcher leaves behind: it answers the 503 and runs no chain.
    bool Stopped = false;

    void Leave();
    // True when no request is in progress any more, false when the wait ran out first.
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    friend class THttpRouteTable;
    void Enter();
    int64_t InFlight() const;

    // The requests in progress, counted in slots that the threads share out among themselves, so
    // that the I/O threads do not all change one count: a slot may go below zero when a request
    // ends on another thread than it began, the sum is what counts.
    static constexpr size_t COUNT_SLOTS = 16;
    struct alignas(64) TCountSlot {
        std::atomic<int64_t> Count{0};
    };
    std::array<TCountSlot, COUNT_SLOTS> FInFlight{};
    // Set once the table no longer holds the route: a request that finds it after that does not
    // take it.
    std::atomic<bool> FRemoved{false};
    // Set once a stop waits: from then on every request that ends wakes it.
    std::atomic<bool> FWaited{false};
    std::mutex FLock;
    std::condition_variable FIdle;
};

// A request's hold on its route, from routing until its answer is written; empty when no route
// matched. A ticket the table lends (THttpRouteTable::Lend) holds no reference of its own, so that
// routing does not change a count that every I/O thread shares: it lasts until its thread next
// reads a route table, and Keep makes it hold the route for longer.
class THttpRouteTicket {
public:
    THttpRouteTicket() = default;
    explicit THttpRouteTicket(std::shared_ptr<THttpRoute> route)
        : FRoute(route.get()), FHold(std::move(route)) {}
    THttpRouteTicket(THttpRouteTicket&& other) noexcept
        : FRoute(std::exchange(other.FRoute, nullptr)), FSource(other.FSource),
          FHold(std::move(other.FHold)) {}
    THttpRouteTicket& operator=(THttpRouteTicket&& other) noexcept;
    ~THttpRouteTicket() { Release(); }
    explicit operator bool() const { return FRoute != nullptr; }
    const THttpRoute& Route() const { return *FRoute; }
    // Holds the route from now on, past the thread's next read of a route table.
    void Keep() {
        assert(!FRoute || FHold || FSource); // a lent ticket knows the table's reference
        if (FRoute && !FHold) FHold = *FSource;
    }
    // Ends the hold now: the request counts as no longer in progress.
    void Release();

private:
    friend class THttpRouteTable;
    THttpRoute* FRoute = nullptr;
    // The table's reference to the route, for Keep; valid as long as a lent ticket is.
    const std::shared_ptr<THttpRoute>* FSource = nullptr;
    std::shared_ptr<THttpRoute> FHold;
};

// The prefixes registered on one port. Read by every request, changed only when a dispatcher
// starts or stops: a change publishes a new table whole, and a request reads the one in force
// without a lock (Os.Snapshot).
class THttpRouteTable {
public:
    THttpRouteTable();
    // The route of the longest matching prefix, counted as in progress; empty when none matches.
    THttpRouteTicket Acquire(const std::vector<std::string>& segments) const;
    // Acquire's ticket, lent: valid until this thread next reads a route table, unless kept.
    THttpRouteTicket Lend(const std::vector<std::string>& segments) const;
    // A request no running route matches, under a prefix whose dispatcher has stopped, gets that
    // prefix's stopped entry: a server that leaves a shared port answers 503, never 404.
    bool Add(const std::shared_ptr<THttpRoute>& route); // false: the same prefix is there
    // Removes the route, leaving its stopped entry; returns true when no running route is left.
    bool Remove(const std::shared_ptr<THttpRoute>& route);

private:
    struct TRoutes {
        std::vector<std::shared_ptr<THttpRoute>> Routes;
        std::vector<std::vector<std::string>> Prefixes; // Routes' segments, in the same order
        std::vector<std::shared_ptr<THttpRoute>> Stopped;
        std::vector<std::vector<std::string>> StoppedPrefixes;
    };
    std::mutex FChangeLock; // one change at a time
    TSnapshotCell<TRoutes> FRoutes;
};

// The routing rule: the index of the longest prefix whose segments begin path, or -1 when none
// does. Segments come from RouteSegments, so the match is segment-wise and ignores case.
int LongestPrefixMatch(const std::vector<std::vector<std::string>>& prefixes,
                       const std::vector<std::string>& path);
