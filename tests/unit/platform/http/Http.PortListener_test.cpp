#include "platform/http/Http.PortListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "platform/http/Http.RequestTarget.h"
#include "platform/os/Os.Exception.h"
#include "support/HeldPort.h"
#include "support/HttpClient.h"

using namespace std::chrono_literals;

namespace {

std::shared_ptr<THttpRoute> Route(const std::string& path, const std::string& body) {
    auto route = std::make_shared<THttpRoute>();
    route->Prefix = "http://+:0" + path;
    route->Segments = RouteSegments(path);
    route->MayBlock = false;
    route->Handler = [body](THttpContext& context) {
        context.Response.SetStatusCode(200);
        context.Response.SetContent(body, "text/plain");
    };
    return route;
}

bool CanConnect(uint16_t port) {
    try {
        THttpClient client(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

template <class F> bool Within(std::chrono::milliseconds limit, F condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether the server closed the client's connection within a second (a read answers end of file).
bool ClosedByServer(THttpClient& client) {
    pollfd ready{client.Fd(), POLLIN, 0};
    if (::poll(&ready, 1, 1000) != 1) return false;
    char byte;
    return ::recv(client.Fd(), &byte, 1, 0) == 0;
}

} // namespace

// Port 0 opens a port of its own; a route on that port shares its socket; the port stays open
// until its last route goes, and then refuses connections.
TEST(HttpPortListener, RoutesShareAPortThatClosesWithTheLast) {
    auto& registry = THttpRegistry::Instance();
    const auto first = Route("/one", "one"), second = Route("/two", "two");
    auto listener = registry.Register(0, THttpLimits{}, first);
    const uint16_t port = listener->Port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(registry.Register(port, THttpLimits{}, second), listener);
    // A prefix a route of the port already has is refused, and the port goes on serving.
    EXPECT_THROW(registry.Register(port, THttpLimits{}, Route("/one", "again")), Exception);
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/one").Body, "one");
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/two").Body, "two");

    registry.Unregister(listener, first);
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/two").Body, "two");
    // The route taken back is a stopped entry while its port still serves.
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/one").StatusCode, 503);
    registry.Unregister(listener, second);
    EXPECT_FALSE(CanConnect(port));
    // Taking a route back twice changes nothing.
    registry.Unregister(listener, second);
}

// The listener counts the connections it keeps and closes every one of them with its socket.
TEST(HttpPortListener, CountsItsConnectionsAndClosesThemWithTheSocket) {
    auto& registry = THttpRegistry::Instance();
    const auto route = Route("/x", "x");
    auto listener = registry.Register(0, THttpLimits{}, route, "127.0.0.1");
    const size_t before = registry.OpenConnections();
    THttpClient a(listener->Port()), b(listener->Port());
    ASSERT_TRUE(Within(2s, [&] { return listener->ConnectionCount() == 2; }));
    EXPECT_EQ(registry.OpenConnections(), before + 2);
    registry.Unregister(listener, route);
    EXPECT_TRUE(ClosedByServer(a));
    EXPECT_TRUE(ClosedByServer(b));
    EXPECT_TRUE(Within(2s, [&] { return listener->ConnectionCount() == 0; }));
}

// Open reports the system's error for a port another socket holds, and binds the one address given.
TEST(HttpPortListener, OpenReportsTheSystemsErrorAndBindsTheAddressGiven) {
    THeldPort holder;
    auto held = std::make_shared<THttpPortListener>(THttpLimits{});
    EXPECT_EQ(held->Open(holder.Port(), "127.0.0.1"), boost::asio::error::address_in_use);
    holder.Release();

    auto loopback = std::make_shared<THttpPortListener>(THttpLimits{});
    ASSERT_FALSE(loopback->Open(0, "127.0.0.1"));
    EXPECT_NE(loopback->Port(), 0);
    EXPECT_TRUE(CanConnect(loopback->Port()));
    loopback->Close();
    EXPECT_FALSE(CanConnect(loopback->Port()));
}
