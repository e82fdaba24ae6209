#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/http/Http.RequestTarget.h"
#include "platform/http/Http.RouteTable.h"

TEST(HttpRouteTable, LongestSegmentWisePrefixIgnoringCase) {
    const std::vector<std::vector<std::string>> prefixes = {
        RouteSegments("/korvl/brenmoor/auth"), RouteSegments("/korvl/brenmoor/"),
        RouteSegments("/korvl/brenmoor/api"), RouteSegments("/")};
    struct Case {
        const char* path;
        int route;
    };
    // Whole segments are compared, so authx falls back to route 1 and brenmoorx to the root
    // prefix, route 3. The escape in a%75th is decoded first and matches auth.
    const Case cases[] = {
        {"/korvl/brenmoor/auth/AuthService/Login", 0},
        {"/KORVL/Brenmoor/AUTH", 0},
        {"/korvl/brenmoor/auth/", 0},
        {"/korvl/brenmoor/a%75th/x", 0},
        {"/korvl/brenmoor/authx", 1},
        {"/korvl/brenmoor", 1},
        {"/korvl/brenmoor/api/ApiService/TestApi", 2},
        {"/korvl/brenmoorx/api", 3},
        {"/", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LongestPrefixMatch(prefixes, RouteSegments(c.path)), c.route) << c.path;
    // A prefix longer than the path is no match.
    EXPECT_EQ(LongestPrefixMatch({RouteSegments("/a/b")}, RouteSegments("/a")), -1);
    EXPECT_EQ(LongestPrefixMatch({}, RouteSegments("/a")), -1);
}

TEST(HttpRouteTable, TicketsCountRequestsInProgressAndPrefixesAreUnique) {
    THttpRouteTable table;
    auto make = [](const char* path) {
        auto route = std::make_shared<THttpRoute>();
        route->Segments = RouteSegments(path);
        return route;
    };
    auto outer = make("/a"), inner = make("/a/b");
    ASSERT_TRUE(table.Add(outer));
    ASSERT_TRUE(table.Add(inner));
    // Letter case and a closing slash do not make a new prefix, so this one counts as /a.
    EXPECT_FALSE(table.Add(make("/A/")));
    EXPECT_FALSE(table.Acquire(RouteSegments("/x")));
    {
        THttpRouteTicket ticket = table.Acquire(RouteSegments("/a/B/c"));
        ASSERT_TRUE(ticket);
        EXPECT_EQ(&ticket.Route(), inner.get());
        // A stop waits for the ticket; the route is gone from the table at once.
        EXPECT_FALSE(table.Remove(inner));
        // With inner gone, /a/b falls back to /a. This temporary ticket ends with the statement,
        // which leaves outer idle for the checks below.
        EXPECT_EQ(&table.Acquire(RouteSegments("/a/b")).Route(), outer.get());
        EXPECT_FALSE(inner->WaitIdle(std::chrono::milliseconds(10)));
        // Released from a second thread, so WaitIdle has to be woken while it may already be
        // waiting.
        std::thread release([&] { ticket.Release(); });
        EXPECT_TRUE(inner->WaitIdle(std::chrono::seconds(5)));
        release.join();
    }
    EXPECT_TRUE(outer->WaitIdle(std::chrono::milliseconds(0)));
    EXPECT_TRUE(table.Remove(outer));
}

// A lent ticket holds no reference until it is kept; kept, it holds the route after the table and
// the thread's view of it have let go, and counts its request until released.
TEST(HttpRouteTable, AKeptLentTicketHoldsItsRoute) {
    THttpRouteTable table;
    auto route = std::make_shared<THttpRoute>();
    route->Prefix = "/a";
    route->Segments = RouteSegments("/a");
    ASSERT_TRUE(table.Add(route));
    const std::weak_ptr<THttpRoute> watch = route;
    THttpRouteTicket lent = table.Lend(RouteSegments("/a/x"));
    ASSERT_TRUE(lent);
    THttpRouteTicket ticket = std::move(lent);
    EXPECT_FALSE(lent); // NOLINT(bugprone-use-after-move): what a moved-from ticket says is the point
    ticket.Keep();
    table.Remove(route);
    EXPECT_TRUE(table.Lend(RouteSegments("/a")).Route().Stopped); // this thread reads the new table
    route.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(ticket.Route().Prefix, "/a");
    EXPECT_FALSE(watch.lock()->WaitIdle(std::chrono::milliseconds(0)));
    ticket.Release();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ticket);
}

// Requests on several threads while the route's server stops: every request that took the route
// is counted (the stop sees the route idle only once they have all ended, and is woken when they
// have), none takes it after that, and the requests get the stopped entry from then on.
TEST(HttpRouteTable, AStopSeesEveryRequestThatTookTheRoute) {
    for (int round = 0; round < 20; ++round) {
        THttpRouteTable table;
        auto route = std::make_shared<THttpRoute>();
        route->Segments = RouteSegments("/a");
        ASSERT_TRUE(table.Add(route));
        std::atomic<bool> idle{false}, done{false};
        std::atomic<int> late{0}, taken{0};
        std::vector<std::thread> requests;
        for (int t = 0; t < 4; ++t)
            requests.emplace_back([&] {
                while (!done) {
                    THttpRouteTicket ticket = table.Acquire(RouteSegments("/a/x"));
                    if (!ticket || ticket.Route().Stopped) continue;
                    ++taken;
                    if (idle) ++late;
                }
            });
        while (taken < 100)
            std::this_thread::yield();
        table.Remove(route);
        EXPECT_TRUE(route->WaitIdle(std::chrono::seconds(5)));
        idle = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done = true;
        for (auto& thread : requests)
            thread.join();
        EXPECT_EQ(late, 0) << "round " << round;
        EXPECT_EQ(table.Acquire(RouteSegments("/a")).Route().Stopped, true);
    }
}
