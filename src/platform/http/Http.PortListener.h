#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/Http.Limits.h"
#include "platform/http/Http.Middleware.h"

class THttpConnection;

// One registered prefix: its chain, and the count of its requests in progress, which a stopping
// dispatcher waits on.
struct THttpRoute {
    std::string Prefix;
    std::vector<std::string> Segments;
    std::vector<std::shared_ptr<IHttpServerMiddleware>> Steps;
    THttpHandler Handler;

    void Leave();
    // True when no request is in progress any more, false when the wait ran out first.
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    friend class THttpPortListener;
    std::mutex FLock;
    std::condition_variable FIdle;
    std::atomic<size_t> FInFlight{0};
};

// A request's hold on its route, from routing until its answer is written.
class THttpRouteTicket {
public:
    explicit THttpRouteTicket(std::shared_ptr<THttpRoute> route) : FRoute(std::move(route)) {}
    ~THttpRouteTicket() { FRoute->Leave(); }
    THttpRouteTicket(const THttpRouteTicket&) = delete;
    THttpRouteTicket& operator=(const THttpRouteTicket&) = delete;
    const THttpRoute& Route() const { return *FRoute; }

private:
    std::shared_ptr<THttpRoute> FRoute;
};

// The listening socket of one port, shared by every dispatcher registered on it, with the routes
// of those dispatchers and the connections it accepted.
class THttpPortListener : public std::enable_shared_from_this<THttpPortListener> {
public:
    THttpPortListener(const THttpLimits& limits);
    // Binds all interfaces (IPv6 dual-stack, else IPv4); returns the system's error on failure.
    boost::system::error_code Open(uint16_t port);
    uint16_t Port() const { return FPort; }
    const THttpLimits& Limits() const { return FLimits; }

    // The route of the longest matching prefix, counted as in progress; nothing when none matches.
    std::unique_ptr<THttpRouteTicket> Acquire(const std::vector<std::string>& segments);
    bool AddRoute(const std::shared_ptr<THttpRoute>& route); // false: the same prefix is there
    // Removes the route; returns true when it was the last one.
    bool RemoveRoute(const std::shared_ptr<THttpRoute>& route);
    // Closes the socket and every connection (each finishes the answer it is writing first).
    void Close();

    void Forget(THttpConnection* connection);

private:
    void Accept();

    THttpLimits FLimits;
    uint16_t FPort = 0;
    boost::asio::ip::tcp::acceptor FAcceptor;
    boost::asio::steady_timer FRetry;
    mutable std::shared_mutex FRoutesLock;
    std::vector<std::shared_ptr<THttpRoute>> FRoutes;
    std::mutex FConnectionsLock;
    std::map<THttpConnection*, std::weak_ptr<THttpConnection>> FConnections;
    bool FClosed = false;
};

// The process-wide table of prefixes and listening sockets, one socket per port.
class THttpRegistry {
public:
    static THttpRegistry& Instance();
    // Registers the route on the port (0: a free port of its own), opening the socket when the
    // port has none yet. Raises Exception with the registration message on failure.
    std::shared_ptr<THttpPortListener> Register(uint16_t port, const THttpLimits& limits,
                                                const std::shared_ptr<THttpRoute>& route);
    // Removes the route; the last route of a port closes its socket.
    void Unregister(const std::shared_ptr<THttpPortListener>& listener,
                    const std::shared_ptr<THttpRoute>& route);

private:
    std::mutex FLock;
    std::map<uint16_t, std::shared_ptr<THttpPortListener>> FPorts;
};

// The registration failure message for a prefix and the system's text for the cause.
std::string RegistrationFailure(const std::string& prefix, const std::string& reason);
