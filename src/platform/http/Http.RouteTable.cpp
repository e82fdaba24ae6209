#include "platform/http/Http.RouteTable.h"

#include <algorithm>
#include <cassert>

namespace {

size_t ThreadCountSlot(size_t slots) {
    static std::atomic<size_t> next{0};
    thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot % slots;
}

} // namespace

void THttpRoute::Enter() {
    FInFlight[ThreadCountSlot(COUNT_SLOTS)].Count.fetch_add(1);
}

void THttpRoute::Leave() {
    FInFlight[ThreadCountSlot(COUNT_SLOTS)].Count.fetch_sub(1);
    // The lock is taken only while a stop waits, to wake it: one that checked the count under the
    // lock before this request ended is asleep by the time the lock is free. (The count falls
    // before the mark is read, and the stop sets the mark before it reads the count, so one of the
    // two sees the other.)
    if (!FWaited.load()) return;
    std::lock_guard guard(FLock);
    FIdle.notify_all();
}

int64_t THttpRoute::InFlight() const {
    int64_t count = 0;
    for (const auto& slot : FInFlight)
        count += slot.Count.load();
    return count;
}

bool THttpRoute::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    FWaited.store(true);
    return FIdle.wait_for(lock, timeout, [this] { return InFlight() == 0; });
}

THttpRouteTicket& THttpRouteTicket::operator=(THttpRouteTicket&& other) noexcept {
    if (this != &other) {
        Release();
        FRoute = std::exchange(other.FRoute, nullptr);
        FSource = other.FSource;
        FHold = std::move(other.FHold);
    }
    return *this;
}

void THttpRouteTicket::Release() {
    // The route leaves before the hold on it goes.
    if (THttpRoute* route = std::exchange(FRoute, nullptr)) route->Leave();
    FHold.reset();
}

THttpRouteTable::THttpRouteTable() : FRoutes(std::make_shared<const TRoutes>()) {}

THttpRouteTicket THttpRouteTable::Acquire(const std::vector<std::string>& segments) const {
    THttpRouteTicket ticket = Lend(segments);
    ticket.Keep();
    return ticket;
}

THttpRouteTicket THttpRouteTable::Lend(const std::vector<std::string>& segments) const {
    while (true) {
        const TRoutes& routes = FRoutes.Read();
        assert(routes.Prefixes.size() == routes.Routes.size());
        assert(routes.StoppedPrefixes.size() == routes.Stopped.size());
        int found = LongestPrefixMatch(routes.Prefixes, segments);
        const std::shared_ptr<THttpRoute>* route = nullptr;
        if (found >= 0) {
            route = &routes.Routes[static_cast<size_t>(found)];
        } else {
            found = LongestPrefixMatch(routes.StoppedPrefixes, segments);
            if (found < 0) return {};
            route = &routes.Stopped[static_cast<size_t>(found)];
        }
        // Counted before the look at the mark, which a stop sets after the route has left the
        // table and before it reads the count: either the stop sees this request, or this request
        // sees the mark and looks again in the table that no longer holds the route.
        (*route)->Enter();
        if (!(*route)->FRemoved.load()) {
            // The thread's snapshot of the table holds the route until the thread reads a table again.
            THttpRouteTicket ticket;
            ticket.FRoute = route->get();
            ticket.FSource = route;
            return ticket;
        }
        (*route)->Leave();
    }
}

bool THttpRouteTable::Add(const std::shared_ptr<THttpRoute>& route) {
    std::lock_guard lock(FChangeLock);
    auto routes = std::make_shared<TRoutes>(*FRoutes.Load());
    if (std::find(routes->Prefixes.begin(), routes->Prefixes.end(), route->Segments) !=
        routes->Prefixes.end())
        return false;
    // A server started again on its prefix takes the place of what it left when it stopped.
    auto stopped = std::find(routes->StoppedPrefixes.begin(), routes->StoppedPrefixes.end(), route->Segments);
    std::shared_ptr<THttpRoute> replaced;
    if (stopped != routes->StoppedPrefixes.end()) {
        const auto at = stopped - routes->StoppedPrefixes.begin();
        replaced = routes->Stopped[static_cast<size_t>(at)];
        routes->Stopped.erase(routes->Stopped.begin() + at);
        routes->StoppedPrefixes.erase(stopped);
    }
    routes->Routes.push_back(route);
    routes->Prefixes.push_back(route->Segments);
    assert(routes->Prefixes.size() == routes->Routes.size());
    assert(routes->StoppedPrefixes.size() == routes->Stopped.size());
    route->FRemoved.store(false);
    FRoutes.Publish(std::move(routes));
    if (replaced) replaced->FRemoved.store(true);
    return true;
}

bool THttpRouteTable::Remove(const std::shared_ptr<THttpRoute>& route) {
    std::lock_guard lock(FChangeLock);
    auto routes = std::make_shared<TRoutes>(*FRoutes.Load());
    auto found = std::find(routes->Routes.begin(), routes->Routes.end(), route);
    if (found != routes->Routes.end()) {
        auto stopped = std::make_shared<THttpRoute>();
        stopped->Prefix = route->Prefix;
        stopped->Segments = route->Segments;
        stopped->StoppedContentType = route->StoppedContentType;
        stopped->StoppedBody = route->StoppedBody;
        stopped->Stopped = true;
        routes->Stopped.push_back(stopped);
        routes->StoppedPrefixes.push_back(route->Segments);
        routes->Prefixes.erase(routes->Prefixes.begin() + (found - routes->Routes.begin()));
        routes->Routes.erase(found);
        assert(routes->Prefixes.size() == routes->Routes.size());
        assert(routes->StoppedPrefixes.size() == routes->Stopped.size());
        const bool empty = routes->Routes.empty();
        FRoutes.Publish(std::move(routes));
        // From here on no request takes the route; those that already have it are counted.
        route->FRemoved.store(true);
        return empty;
    }
    return routes->Routes.empty();
}

int LongestPrefixMatch(const std::vector<std::vector<std::string>>& prefixes,
                       const std::vector<std::string>& path) {
    int best = -1;
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const auto& prefix = prefixes[i];
        // The size check keeps the comparison within path. For prefixes [], [a] and [a, b], path
        // [a, c] gives index 1.
        if (prefix.size() > path.size() || !std::equal(prefix.begin(), prefix.end(), path.begin())) continue;
        if (best < 0 || prefix.size() > prefixes[static_cast<size_t>(best)].size())
            best = static_cast<int>(i);
    }
    return best;
}
