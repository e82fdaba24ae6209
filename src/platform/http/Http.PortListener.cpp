/*
 * Opens the listening sockets and decides which accepted clients get a connection. A registration
 * finds the listener of its port or opens one, adds its route to the table the connections share,
 * and so starts a chain of accepts in which one handler arms the next. An accepted socket is
 * checked against the caps under the connections lock; when its connection goes, it reports its
 * id, which frees its place and its address count. The registry's lock is taken before a
 * listener's, never the other way round.
 */
#include "platform/http/Http.PortListener.h"

#include <algorithm>
#include <future>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "platform/http/Http.Address.h"
#include "platform/http/Http.Connection.h"
#include "platform/http/Http.Runtime.h"
#include "platform/http/Http.TlsCertificates.h"
#include "platform/os/Os.Exception.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// After a failed accept (no descriptors left, say) the listener tries again after this pause rather
// than at once: the failure would only come again.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
// At the cap a new connection is taken while the one evicted closes on its own thread; this many
// may be taken past the cap before those closes have gone through.
constexpr size_t EVICTION_SLACK = 64;

} // namespace

// The retry timer shares the acceptor's executor, so once the port is open the accepts, the
// retries and the closing of the socket all run there and the acceptor needs no lock.
THttpPortListener::THttpPortListener(const THttpLimits& limits, std::shared_ptr<THttpTlsCertificates> tls)
    : FLimits(limits), FTls(std::move(tls)), FAcceptor(THttpRuntime::Instance().AcceptIo()),
      FRetry(FAcceptor.get_executor()), FRoutes(std::make_shared<THttpRouteTable>()) {}

// The first accept takes shared_from_this, so a shared_ptr must already own the listener when this
// is called.
error_code THttpPortListener::Open(uint16_t port, const std::string& address) {
    error_code ec;
    if (!address.empty()) {
        // One address of this host alone (loopback behind a proxy, say).
        const auto ip = asio::ip::make_address(address, ec);
        if (ec) return ec;
        tcp::endpoint endpoint(ip, port);
        FAcceptor.open(endpoint.protocol(), ec);
        if (!ec) FAcceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) FAcceptor.bind(endpoint, ec);
        if (!ec) FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error_code ignored;
            FAcceptor.close(ignored);
            return ec;
        }
        FPort = FAcceptor.local_endpoint().port();
        Accept();
        return {};
    }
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
        // Only a missing address family or address leads on to IPv4. A port already in use is
        // reported at once, not hidden by an IPv4 socket on the same port.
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
    FAcceptor.async_accept(THttpRuntime::Instance().NextIo(),
                           [self = shared_from_this()](error_code ec, tcp::socket socket) {
                               // A closed listener ends the chain here; is_open also catches an
                               // accept that had succeeded before the close but whose handler runs
                               // after it.
                               if (ec == asio::error::operation_aborted || !self->FAcceptor.is_open()) return;
                               if (ec) {
                                   self->FRetry.expires_after(ACCEPT_RETRY);
                                   self->FRetry.async_wait([self](error_code wait) {
                                       if (!wait && self->FAcceptor.is_open()) self->Accept();
                                   });
                                   return;
                               }
                               // Declared outside the scope of the lock: a connection whose last
                               // reference goes here calls Forget, which takes the same lock.
                               std::shared_ptr<THttpConnection> connection, evicted;
                               {
                                   std::lock_guard guard(self->FConnectionsLock);
                                   connection = self->Admit(socket, evicted);
                               }
                               if (evicted) evicted->Evict();
                               if (connection)
                                   connection->Start();
                               else
                                   socket.close(ec);
                               self->Accept();
                           });
}

std::shared_ptr<THttpConnection> THttpPortListener::Admit(tcp::socket& socket,
                                                          std::shared_ptr<THttpConnection>& evicted) {
    // Close sets this under the same lock in which it lists the connections, so one accepted
    // meanwhile cannot slip in after the list is made.
    if (FClosed) return nullptr;
    error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return nullptr; // the client is gone already
    const TAddress address = CountedAddress(endpoint.address());
    auto counted = FPerAddress.find(address);
    if (counted != FPerAddress.end() && counted->second >= FLimits.ConnectionsPerAddress) return nullptr;
    // The port's own cap, and the descriptors' cap over every port of the process.
    const size_t live = THttpConnection::Live(), descriptorCap = DescriptorConnectionCap();
    // With a limit of 1000, an accept at 1000 to 1063 connections evicts one and goes past the
    // limit, and at 1064 it is refused. The evicted one counts until it calls Forget.
    if (FConnections.size() >= FLimits.ConnectionLimit || live >= descriptorCap) {
        // Full: room is made by closing the connection that has made the least progress; when
        // every connection is making an answer, the new one is refused.
        if (FConnections.size() >= FLimits.ConnectionLimit + EVICTION_SLACK ||
            live >= descriptorCap + EVICTION_SLACK)
            return nullptr;
        const TEntry* least = LeastProgress();
        if (!least) return nullptr;
        // Empty when that one is going away just now: then it makes the room itself.
        evicted = least->Connection.lock();
    }
    // Ids are not reused, so a late Forget cannot remove a newer connection. The weak pointer
    // keeps connections from holding the listener alive.
    uint64_t id = FNextId++;
    std::weak_ptr<THttpPortListener> listener = shared_from_this();
    // A new connection takes the pair in force now and keeps it, whatever renewals come.
    auto connection = std::make_shared<THttpConnection>(std::move(socket), FTls ? FTls->Current() : nullptr,
                                                        FRoutes, FLimits, [listener, id] {
                                                            if (auto open = listener.lock()) open->Forget(id);
                                                        });
    FConnections.emplace(id, TEntry{connection, connection.get(), address});
    ++FPerAddress[address];
    return connection;
}

THttpPortListener::TAddress THttpPortListener::CountedAddress(const asio::ip::address& ip) {
    const auto plain = UnmappedAddress(ip);
    // IPv4 keeps its four bytes behind ten zero bytes and two of 255. IPv6 keeps bytes 0 to 7 and
    // has 8 to 15 zeroed, so clients that differ only there share one count, and with bytes 10 and
    // 11 zero it cannot equal an IPv4 key.
    if (plain.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, plain.to_v4()).to_bytes();
    TAddress bytes = plain.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return bytes;
}

const THttpPortListener::TEntry* THttpPortListener::LeastProgress() const {
    const TEntry* least = nullptr;
    int64_t lowest = 0;
    for (const auto& [id, entry] : FConnections) {
        const int64_t rank = entry.Raw->EvictionRank();
        // Rank 0 is never chosen. The map runs by rising id and the comparison is strict, so among
        // equal ranks the one accepted first is taken: ranks 5, 0, 3, 3 give the third.
        if (rank != 0 && (!least || rank < lowest)) {
            least = &entry;
            lowest = rank;
        }
    }
    return least;
}

void THttpPortListener::Close() {
    std::vector<std::shared_ptr<THttpConnection>> open;
    {
        // The lock is released before the wait below, as an accept handler may be waiting for it
        // on the very thread that has to close the socket. Shutdown is called without it too,
        // since a connection that goes calls Forget.
        std::lock_guard guard(FConnectionsLock);
        FClosed = true;
        for (auto& [key, entry] : FConnections)
            if (auto connection = entry.Connection.lock()) open.push_back(connection);
    }
    // The socket is closed on its own thread; the caller goes on once it is, so no client connects
    // after Close returns.
    auto closeSocket = [self = shared_from_this()] {
        error_code ec;
        self->FAcceptor.close(ec);
        self->FRetry.cancel();
    };
    auto accepting = THttpRuntime::Instance().AcceptIo().get_executor();
    // On the accept thread itself, posting and then waiting would wait forever.
    if (accepting.running_in_this_thread()) {
        closeSocket();
    } else {
        std::promise<void> closed;
        asio::post(accepting, [&] {
            closeSocket();
            closed.set_value();
        });
        closed.get_future().wait();
    }
    for (auto& connection : open)
        connection->Shutdown();
}

void THttpPortListener::Forget(uint64_t id) {
    std::lock_guard guard(FConnectionsLock);
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return;
    auto counted = FPerAddress.find(found->second.Address);
    // An address leaves the map with its last connection, so the map does not grow with each
    // client ever seen.
    if (counted != FPerAddress.end() && --counted->second == 0) FPerAddress.erase(counted);
    FConnections.erase(found);
}

size_t THttpPortListener::ConnectionCount() const {
    std::lock_guard guard(FConnectionsLock);
    return FConnections.size();
}

THttpRegistry& THttpRegistry::Instance() {
    static THttpRegistry registry;
    return registry;
}

std::shared_ptr<THttpPortListener> THttpRegistry::Register(uint16_t port, const THttpLimits& limits,
                                                           const std::shared_ptr<THttpRoute>& route,
                                                           const std::string& address,
                                                           std::shared_ptr<THttpTlsCertificates> tls) {
    std::lock_guard guard(FLock);
    // Port 0 never matches, so such a route gets a listener of its own, stored below under the
    // port the system gave.
    auto found = port == 0 ? FPorts.end() : FPorts.find(port);
    if (found != FPorts.end()) {
        // Only the presence of a certificate pair is compared; the open port keeps the pair,
        // limits and address it was opened with. A route the table does not take fails with the
        // same message as a port in use.
        if (!found->second->Tls() != !tls || !found->second->Routes().Add(route))
            throw Exception(
                RegistrationFailure(route->Prefix, error_code(asio::error::address_in_use).message()));
        return found->second;
    }
    auto listener = std::make_shared<THttpPortListener>(limits, std::move(tls));
    // Added before the socket opens, so the first client already finds it.
    listener->Routes().Add(route);
    if (error_code ec = listener->Open(port, address))
        throw Exception(RegistrationFailure(route->Prefix, ec.message()));
    FPorts[listener->Port()] = listener;
    return listener;
}

void THttpRegistry::Unregister(const std::shared_ptr<THttpPortListener>& listener,
                               const std::shared_ptr<THttpRoute>& route) {
    // Held through Close, so a registration of the same port waits and then opens a new socket
    // instead of joining one that is closing.
    std::lock_guard guard(FLock);
    if (!listener->Routes().Remove(route)) return;
    listener->Close();
    auto found = FPorts.find(listener->Port());
    if (found != FPorts.end() && found->second == listener) FPorts.erase(found);
}

size_t THttpRegistry::OpenConnections() {
    std::lock_guard guard(FLock);
    size_t count = 0;
    for (const auto& [port, listener] : FPorts)
        count += listener->ConnectionCount();
    return count;
}

std::string RegistrationFailure(const std::string& prefix, const std::string& reason) {
    return "Could not add the following Url to the server.\r\n"
           "Be sure that the port is free and that this account may listen on it.\r\n\r\n"
           "Url: " +
           prefix + "\r\nError: " + reason;
}
