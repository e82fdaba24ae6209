#include "platform/http/Http.RouteTable.h"

#include <algorithm>

void THttpRoute::Leave() {
    // The lock is taken only by the last request out, to wake a waiting stop: one that checked the
    // count under the lock before it fell to 0 is asleep by the time the lock is free.
    if (FInFlight.fetch_sub(1) != 1) return;
    std::lock_guard guard(FLock);
    FIdle.notify_all();
}

bool THttpRoute::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    return FIdle.wait_for(lock, timeout, [this] { return FInFlight == 0; });
}

THttpRouteTicket& THttpRouteTicket::operator=(THttpRouteTicket&& other) noexcept {
    if (this != &other) {
        Release();
        FRoute = std::move(other.FRoute);
    }
    return *this;
}

void THttpRouteTicket::Release() {
    if (auto route = std::move(FRoute)) route->Leave();
}

THttpRouteTicket THttpRouteTable::Acquire(const std::vector<std::string>& segments) const {
    std::shared_lock lock(FLock);
    int found = LongestPrefixMatch(FPrefixes, segments);
    if (found < 0) {
        found = LongestPrefixMatch(FStoppedPrefixes, segments);
        if (found < 0) return {};
        const auto& stopped = FStopped[static_cast<size_t>(found)];
        ++stopped->FInFlight;
        return THttpRouteTicket(stopped);
    }
    const auto& route = FRoutes[static_cast<size_t>(found)];
    // Counted while the table is locked, so a stop that removes the route sees this request.
    ++route->FInFlight;
    return THttpRouteTicket(route);
}

bool THttpRouteTable::Add(const std::shared_ptr<THttpRoute>& route) {
    std::unique_lock lock(FLock);
    if (std::find(FPrefixes.begin(), FPrefixes.end(), route->Segments) != FPrefixes.end()) return false;
    // A server started again on its prefix takes the place of what it left when it stopped.
    auto stopped = std::find(FStoppedPrefixes.begin(), FStoppedPrefixes.end(), route->Segments);
    if (stopped != FStoppedPrefixes.end()) {
        FStopped.erase(FStopped.begin() + (stopped - FStoppedPrefixes.begin()));
        FStoppedPrefixes.erase(stopped);
    }
    FRoutes.push_back(route);
    FPrefixes.push_back(route->Segments);
    return true;
}

bool THttpRouteTable::Remove(const std::shared_ptr<THttpRoute>& route) {
    std::unique_lock lock(FLock);
    auto found = std::find(FRoutes.begin(), FRoutes.end(), route);
    if (found != FRoutes.end()) {
        auto stopped = std::make_shared<THttpRoute>();
        stopped->Prefix = route->Prefix;
        stopped->Segments = route->Segments;
        stopped->StoppedContentType = route->StoppedContentType;
        stopped->StoppedBody = route->StoppedBody;
        stopped->Stopped = true;
        FStopped.push_back(stopped);
        FStoppedPrefixes.push_back(route->Segments);
        FPrefixes.erase(FPrefixes.begin() + (found - FRoutes.begin()));
        FRoutes.erase(found);
    }
    return FRoutes.empty();
}

int LongestPrefixMatch(const std::vector<std::vector<std::string>>& prefixes,
                       const std::vector<std::string>& path) {
    int best = -1;
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const auto& prefix = prefixes[i];
        if (prefix.size() > path.size() || !std::equal(prefix.begin(), prefix.end(), path.begin())) continue;
        if (best < 0 || prefix.size() > prefixes[static_cast<size_t>(best)].size())
            best = static_cast<int>(i);
    }
    return best;
}
