#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/http/Http.Middleware.h"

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
    bool RunsOnWorker(const THttpRequest& request) const { return MayBlockFor ? MayBlockFor(request) : MayBlock; }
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
    std::mutex FLock;
    std::condition_variable FIdle;
    std::atomic<size_t> FInFlight{0};
};

// A request's hold on its route, from routing until its answer is written; empty when no route
// matched.
class THttpRouteTicket {
public:
    THttpRouteTicket() = default;
    explicit THttpRouteTicket(std::shared_ptr<THttpRoute> route) : FRoute(std::move(route)) {}
    THttpRouteTicket(THttpRouteTicket&&) noexcept = default;
    THttpRouteTicket& operator=(THttpRouteTicket&& other) noexcept;
    ~THttpRouteTicket() { Release(); }
    explicit operator bool() const { return FRoute != nullptr; }
    const THttpRoute& Route() const { return *FRoute; }
    // Ends the hold now: the request counts as no longer in progress.
    void Release();

private:
    std::shared_ptr<THttpRoute> FRoute;
};

// The prefixes registered on one port. Read by every request, changed only when a dispatcher
// starts or stops.
class THttpRouteTable {
public:
    // The route of the longest matching prefix, counted as in progress; empty when none matches.
    THttpRouteTicket Acquire(const std::vector<std::string>& segments) const;
    // A request no running route matches, under a prefix whose dispatcher has stopped, gets that
    // prefix's stopped entry: a server that leaves a shared port answers 503, never 404.
    bool Add(const std::shared_ptr<THttpRoute>& route); // false: the same prefix is there
    // Removes the route, leaving its stopped entry; returns true when no running route is left.
    bool Remove(const std::shared_ptr<THttpRoute>& route);

private:
    mutable std::shared_mutex FLock;
    std::vector<std::shared_ptr<THttpRoute>> FRoutes;
    std::vector<std::vector<std::string>> FPrefixes; // FRoutes' segments, in the same order
    std::vector<std::shared_ptr<THttpRoute>> FStopped;
    std::vector<std::vector<std::string>> FStoppedPrefixes;
};

// The routing rule: the index of the longest prefix whose segments begin path, or -1 when none
// does. Segments come from RouteSegments, so the match is segment-wise and ignores case.
int LongestPrefixMatch(const std::vector<std::vector<std::string>>& prefixes,
                       const std::vector<std::string>& path);
