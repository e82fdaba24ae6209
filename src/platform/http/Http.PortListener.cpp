#include "platform/http/Http.PortListener.h"

#include <algorithm>

#include <boost/asio/ip/v6_only.hpp>

#include "platform/http/Http.Connection.h"
#include "platform/http/Http.Runtime.h"
#include "platform/http/Http.Wire.h"
#include "platform/os/Exception.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// After a failed accept (no descriptors left, say) the listener tries again after this pause.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};

} // namespace

void THttpRoute::Leave() {
    std::lock_guard guard(FLock);
    if (--FInFlight == 0) FIdle.notify_all();
}

bool THttpRoute::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    return FIdle.wait_for(lock, timeout, [this] { return FInFlight == 0; });
}

THttpPortListener::THttpPortListener(const THttpLimits& limits)
    : FLimits(limits), FAcceptor(THttpRuntime::Instance().AcceptIo()), FRetry(FAcceptor.get_executor()) {}

error_code THttpPortListener::Open(uint16_t port) {
    error_code ec;
    for (bool v6 : {true, false}) {
        ec = {};
        tcp::endpoint endpoint(v6 ? tcp::v6() : tcp::v4(), port);
        FAcceptor.open(endpoint.protocol(), ec);
        if (ec) {
            // No IPv6 on this machine: fall back to IPv4.
            if (v6) continue;
            return ec;
        }
        if (v6) FAcceptor.set_option(asio::ip::v6_only(false), ec);
        FAcceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        FAcceptor.bind(endpoint, ec);
        if (!ec) FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) break;
        error_code ignored;
        FAcceptor.close(ignored);
        if (ec != asio::error::address_family_not_supported &&
            ec != boost::system::errc::address_not_available)
            return ec;
    }
    if (ec) return ec;
    FPort = FAcceptor.local_endpoint().port();
    Accept();
    return {};
}

void THttpPortListener::Accept() {
    FAcceptor.async_accept(
        THttpRuntime::Instance().NextIo(), [self = shared_from_this()](error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !self->FAcceptor.is_open()) return;
            if (ec) {
                self->FRetry.expires_after(ACCEPT_RETRY);
                self->FRetry.async_wait([self](error_code wait) {
                    if (!wait && self->FAcceptor.is_open()) self->Accept();
                });
                return;
            }
            std::shared_ptr<THttpConnection> connection;
            {
                std::lock_guard guard(self->FConnectionsLock);
                // Past the cap a new connection is closed at once; the others go on.
                if (!self->FClosed && self->FConnections.size() < self->FLimits.ConnectionLimit) {
                    connection = std::make_shared<THttpConnection>(std::move(socket), self);
                    self->FConnections.emplace(connection.get(), connection);
                }
            }
            if (connection)
                connection->Start();
            else
                socket.close(ec);
            self->Accept();
        });
}

std::unique_ptr<THttpRouteTicket> THttpPortListener::Acquire(const std::vector<std::string>& segments) {
    std::shared_lock lock(FRoutesLock);
    std::shared_ptr<THttpRoute> route;
    for (const auto& candidate : FRoutes)
        if (IsSegmentPrefix(candidate->Segments, segments) &&
            (!route || candidate->Segments.size() > route->Segments.size()))
            route = candidate;
    if (!route) return nullptr;
    // Counted while the routes are locked, so a stop that removes the route sees this request.
    ++route->FInFlight;
    return std::make_unique<THttpRouteTicket>(route);
}

bool THttpPortListener::AddRoute(const std::shared_ptr<THttpRoute>& route) {
    std::unique_lock lock(FRoutesLock);
    for (const auto& existing : FRoutes)
        if (existing->Segments == route->Segments) return false;
    FRoutes.push_back(route);
    return true;
}

bool THttpPortListener::RemoveRoute(const std::shared_ptr<THttpRoute>& route) {
    std::unique_lock lock(FRoutesLock);
    FRoutes.erase(std::remove(FRoutes.begin(), FRoutes.end(), route), FRoutes.end());
    return FRoutes.empty();
}

void THttpPortListener::Close() {
    std::vector<std::shared_ptr<THttpConnection>> open;
    {
        std::lock_guard guard(FConnectionsLock);
        FClosed = true;
        for (auto& [key, weak] : FConnections)
            if (auto connection = weak.lock()) open.push_back(connection);
    }
    asio::post(FAcceptor.get_executor(), [self = shared_from_this()] {
        error_code ec;
        self->FAcceptor.close(ec);
        self->FRetry.cancel();
    });
    for (auto& connection : open)
        connection->Shutdown();
}

void THttpPortListener::Forget(THttpConnection* connection) {
    std::lock_guard guard(FConnectionsLock);
    FConnections.erase(connection);
}

THttpRegistry& THttpRegistry::Instance() {
    static THttpRegistry registry;
    return registry;
}

std::shared_ptr<THttpPortListener> THttpRegistry::Register(uint16_t port, const THttpLimits& limits,
                                                           const std::shared_ptr<THttpRoute>& route) {
    std::lock_guard guard(FLock);
    auto found = port == 0 ? FPorts.end() : FPorts.find(port);
    if (found != FPorts.end()) {
        if (!found->second->AddRoute(route))
            throw Exception(
                RegistrationFailure(route->Prefix, error_code(asio::error::address_in_use).message()));
        return found->second;
    }
    auto listener = std::make_shared<THttpPortListener>(limits);
    listener->AddRoute(route);
    if (error_code ec = listener->Open(port))
        throw Exception(RegistrationFailure(route->Prefix, ec.message()));
    FPorts[listener->Port()] = listener;
    return listener;
}

void THttpRegistry::Unregister(const std::shared_ptr<THttpPortListener>& listener,
                               const std::shared_ptr<THttpRoute>& route) {
    std::lock_guard guard(FLock);
    if (!listener->RemoveRoute(route)) return;
    listener->Close();
    auto found = FPorts.find(listener->Port());
    if (found != FPorts.end() && found->second == listener) FPorts.erase(found);
}

std::string RegistrationFailure(const std::string& prefix, const std::string& reason) {
    return "Could not add the following Url to the server.\r\n"
           "Be sure that the port is free and that this account may listen on it.\r\n\r\n"
           "Url: " +
           prefix + "\r\nError: " + reason;
}
