#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/Http.Limits.h"
#include "platform/http/Http.RouteTable.h"

class THttpConnection;
class THttpTlsCertificates;

// The listening socket of one port, shared by every dispatcher registered on it, with the routes
// of those dispatchers and the connections it accepted.
class THttpPortListener : public std::enable_shared_from_this<THttpPortListener> {
public:
    // tls: the certificate pair of an https port; none: plain http.
    THttpPortListener(const THttpLimits& limits, std::shared_ptr<THttpTlsCertificates> tls = nullptr);
    // Binds the address, or all interfaces when it is empty (IPv6 dual-stack, else IPv4); returns
    // the system's error on failure.
    boost::system::error_code Open(uint16_t port, const std::string& address = "");
    uint16_t Port() const { return FPort; }
    const THttpLimits& Limits() const { return FLimits; }
    const std::shared_ptr<THttpTlsCertificates>& Tls() const { return FTls; }

    THttpRouteTable& Routes() { return *FRoutes; }
    // Closes the socket and every connection (each finishes the answer it is writing first).
    void Close();
    // The connections open now.
    size_t ConnectionCount() const;

    // A client address as MaxConnectionsPerAddress counts it, as 16 bytes: IPv4 in its IPv6-mapped
    // form, IPv6 as its /64 network (the least one host is given, so one host cannot take a fresh
    // address for each connection).
    using TAddress = std::array<unsigned char, 16>;
    static TAddress CountedAddress(const boost::asio::ip::address& ip);

private:
    struct TEntry {
        std::weak_ptr<THttpConnection> Connection;
        // Read under the lock of the connections only: a connection leaves the map in its destructor,
        // before its members go, so while it is in the map it can be looked at.
        const THttpConnection* Raw;
        TAddress Address;
    };

    void Accept();
    // Takes or refuses a connection just accepted; under the lock of the connections.
    std::shared_ptr<THttpConnection> Admit(boost::asio::ip::tcp::socket& socket,
                                           std::shared_ptr<THttpConnection>& evicted);
    // The connection that has made the least progress (see THttpConnection::EvictionRank), or none.
    const TEntry* LeastProgress() const;
    void Forget(uint64_t id);

    THttpLimits FLimits;
    std::shared_ptr<THttpTlsCertificates> FTls;
    uint16_t FPort = 0;
    boost::asio::ip::tcp::acceptor FAcceptor;
    boost::asio::steady_timer FRetry;
    std::shared_ptr<THttpRouteTable> FRoutes;
    mutable std::mutex FConnectionsLock;
    std::map<uint64_t, TEntry> FConnections;
    std::map<TAddress, size_t> FPerAddress; // open connections of each client address
    uint64_t FNextId = 0;
    bool FClosed = false;
};

// The process-wide table of prefixes and listening sockets, one socket per port.
class THttpRegistry {
public:
    static THttpRegistry& Instance();
    // Registers the route on the port (0: a free port of its own), opening the socket when the
    // port has none yet. Raises Exception with the registration message on failure.
    // address: the one address to listen on, empty for all interfaces; like the limits, the
    // dispatcher that opens the port decides it. tls: the pair of an https port (none: http); a
    // port serves one of the two, a route of the other scheme finds it taken.
    std::shared_ptr<THttpPortListener> Register(uint16_t port, const THttpLimits& limits,
                                                const std::shared_ptr<THttpRoute>& route,
                                                const std::string& address = "",
                                                std::shared_ptr<THttpTlsCertificates> tls = nullptr);
    // Removes the route; the last route of a port closes its socket.
    void Unregister(const std::shared_ptr<THttpPortListener>& listener,
                    const std::shared_ptr<THttpRoute>& route);
    // The open connections of every port.
    size_t OpenConnections();

private:
    std::mutex FLock;
    std::map<uint16_t, std::shared_ptr<THttpPortListener>> FPorts;
};

// The registration failure message for a prefix and the system's text for the cause.
std::string RegistrationFailure(const std::string& prefix, const std::string& reason);
