/*
 * Runs a real server on a local port and checks the limits it puts on requests and connections:
 * malformed or oversized requests, the caps on connections, the timeouts of each phase, and
 * clients that don't read. Most tests use an echo handler, whose answer shows how the request was
 * understood, and set only the limits they are about. Timing checks use short configured times
 * with wide margins, so that a slow machine doesn't fail them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/http/Http.PortListener.h"
#include "support/HttpClient.h"
#include "support/TestServer.h"

using namespace std::chrono_literals;

namespace {

// Counts what reaches the chain and echoes the body, so a refused request shows by its absence.
struct TEcho {
    // Shared with the handlers made from it, which hold their own pointer, and atomic because the
    // handler runs on the server's threads while the test reads it.
    std::shared_ptr<std::atomic<int>> Calls = std::make_shared<std::atomic<int>>(0);
    THttpHandler Handler() const {
        return [calls = Calls](THttpContext& context) {
            ++*calls;
            context.Response.SetStatusCode(200);
            context.Response.SetContent(context.Request.Method + " " + context.Request.Path + " " +
                                            context.Request.Body,
                                        "text/plain");
        };
    }
};

// A valid request sent right behind the one under test. If the server misjudged where the first
// one ends, the answer to this one would be missing, wrong or unexpected.
const std::string CANARY = "GET /base/canary HTTP/1.1\r\nHost: h\r\n\r\n";

} // namespace

TEST(HttpLimits, MalformedRequestsAreRefusedAndTheConnectionClosed) {
    TEcho echo;
    TTestServer server("/base", echo.Handler());
    // Longer than the server takes for one header line, so the name alone is enough for a 431.
    const std::string longName(9000, 'a');
    // Each line is only about 1 KB and passes on its own; together they come to about 40 KB, so it
    // is the size of the whole head that is refused.
    std::string manyHeaders;
    for (int i = 0; i < 40; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Framing that is ambiguous or broken gets 400, and a transfer coding the server doesn't
    // decode gets 501 when chunked is the last one. The two 413 rows are one byte over the limit:
    // 1048577 is 1 MiB plus 1, and the chunk size 100001 is the same number in hex. They send no
    // body, so the refusal must come from the announced size.
    const Case cases[] = {
        {"length then coding",
         "POST /base HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"coding then length",
         "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
         400},
        {"non-chunked coding then length",
         "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 400},
        {"two lengths",
         "POST /base HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"length list", "POST /base HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 4\r\n\r\nabcd", 400},
        {"signed length", "POST /base HTTP/1.1\r\nHost: h\r\nContent-Length: +3\r\n\r\nabc", 400},
        {"hex length", "POST /base HTTP/1.1\r\nHost: h\r\nContent-Length: 0x3\r\n\r\nabc", 400},
        {"final coding not chunked", "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nabc",
         400},
        {"chunked twice",
         "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
        {"unknown coding",
         "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: foo, chunked\r\n\r\n0\r\n\r\n", 501},
        {"undecoded coding",
         "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"bad chunk size",
         "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400},
        {"chunk size overflow",
         "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n", 400},
        {"huge chunk extension",
         "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3;" + std::string(5000, 'x') +
             "\r\nabc\r\n0\r\n\r\n",
         400},
        {"bare CR in a value", "GET /base HTTP/1.1\r\nHost: h\r\nX-A: a\rb\r\n\r\n", 400},
        {"bare CR ends a line", "GET /base HTTP/1.1\r\nHost: h\rX-A: b\r\n\r\n", 400},
        {"space before colon", "GET /base HTTP/1.1\r\nHost : h\r\n\r\n", 400},
        {"no host", "GET /base HTTP/1.1\r\nX-A: b\r\n\r\n", 400},
        {"two hosts", "GET /base HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"no version", "GET /base\r\nHost: h\r\n\r\n", 400},
        {"host with a path", "GET /base HTTP/1.1\r\nHost: evil.com/@x\r\n\r\n", 400},
        {"host with a blank", "GET /base HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"host with user info", "GET /base HTTP/1.1\r\nHost: u@h\r\n\r\n", 400},
        {"host port not a number", "GET /base HTTP/1.1\r\nHost: h:8o\r\n\r\n", 400},
        {"host port too large", "GET /base HTTP/1.1\r\nHost: h:65536\r\n\r\n", 400},
        {"host literal unclosed", "GET /base HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
        {"target without a slash", "GET base/app/sub HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"target of another scheme", "GET https://h/base HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"absolute target without host", "GET http:///base HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"absolute target with user info", "GET http://u@h/base HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"authority target", "CONNECT h:80 HTTP/1.1\r\nHost: h:80\r\n\r\n", 400},
        {"asterisk for GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"too many empty lines first", "\r\n\r\n\r\n\r\n\r\nGET /base HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"bare LF before the request line", "\nGET /base HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"long request line", "GET /base/" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
        {"long header line",
         "GET /base HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(9000, 'v') + "\r\n\r\n", 431},
        {"long header name", "GET /base HTTP/1.1\r\nHost: h\r\n" + longName + ": v\r\n\r\n", 431},
        {"head too large", "GET /base HTTP/1.1\r\nHost: h\r\n" + manyHeaders + "\r\n", 431},
        {"body too large", "POST /base HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n", 413},
        {"chunks too large", "POST /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n",
         413},
    };
    for (const auto& c : cases) {
        THttpClient client(server.Port());
        // Both requests go out in one piece, so the canary may already be with the server when it
        // refuses the first.
        client.Send(c.request + CANARY);
        auto response = client.ReadResponse();
        EXPECT_EQ(response.StatusCode, c.status) << c.what;
        EXPECT_EQ(response.Header("Connection"), "close") << c.what;
        EXPECT_TRUE(client.WaitClosed()) << c.what;
        EXPECT_EQ(client.Pending(), "") << c.what << ": the canary behind it was not answered";
    }
    // The counter covers the canaries too, since they use the same handler.
    EXPECT_EQ(*echo.Calls, 0) << "nothing malformed reached the chain";

    // The limits themselves are served: a body of exactly 1 MiB, a head just under its limits.
    THttpClient client(server.Port());
    // Both requests below use one connection, so a body at the limit must also leave it fit for
    // the next request.
    std::string body(1024 * 1024, 'b');
    EXPECT_EQ(client.Request("POST", "/base", {}, body).StatusCode, 200);
    EXPECT_EQ(client.Request("GET", "/base", {{"X-Long", std::string(8000, 'v')}}).StatusCode, 200);
}

TEST(HttpLimits, EmptyLinesBeforeARequestAndEveryValidHostAndTargetFormAreServed) {
    TEcho echo;
    TTestServer server("/base", echo.Handler());
    struct Case {
        const char* what;
        std::string request;
        const char* body;
    };
    // Four empty lines are still skipped, while five are refused in the test above. The CR LF
    // after the two-byte body isn't part of it and counts as an empty line before the canary. The
    // expected texts end in a blank where the request has no body, and the path comes without its
    // query.
    const Case cases[] = {
        {"one empty line", "\r\nGET /base/a HTTP/1.1\r\nHost: h\r\n\r\n", "GET /base/a "},
        {"four empty lines", "\r\n\r\n\r\n\r\nGET /base/a HTTP/1.1\r\nHost: h\r\n\r\n", "GET /base/a "},
        {"a body ended with CR LF", "POST /base/p HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok\r\n",
         "POST /base/p ok"},
        {"host with port", "GET /base HTTP/1.1\r\nHost: example.org:8080\r\n\r\n", "GET /base "},
        {"IPv4 host", "GET /base HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "GET /base "},
        {"IPv6 host", "GET /base HTTP/1.1\r\nHost: [::1]:2004\r\n\r\n", "GET /base "},
        {"escaped and sub-delimiter host", "GET /base HTTP/1.1\r\nHost: a%2Db_c~d!$&'()*+,;=\r\n\r\n",
         "GET /base "},
        {"empty host", "GET /base HTTP/1.1\r\nHost:\r\n\r\n", "GET /base "},
        {"absolute target", "GET HTTP://h:1/base/x?q HTTP/1.1\r\nHost: h\r\n\r\n", "GET /base/x "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        THttpClient client(server.Port());
        client.Send(c.request + CANARY);
        auto response = client.ReadResponse();
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.Body, c.body);
        // Shows that the first request was consumed exactly to its end and the connection stayed
        // open.
        EXPECT_EQ(client.ReadResponse().Body, "GET /base/canary ");
    }
}

// Idle connections held open by one client: past its own cap that client is refused while others
// are served; and at the port's cap the connections that have made the least progress make room
// for a new client: an incomplete head first, then the longest idle.
TEST(HttpLimits, FloodsOfIdleConnectionsLeaveRoomForOtherClients) {
    TEcho echo;
    const std::string request = "GET /base/x HTTP/1.1\r\nHost: h\r\n\r\n";
    // A keep-alive connection from that local address that had one answer and then says nothing.
    auto idle = [&](uint16_t port, const std::string& source) {
        auto client = std::make_unique<THttpClient>(port, "127.0.0.1", source);
        client->Send(request);
        EXPECT_EQ(client->ReadResponse().StatusCode, 200);
        return client;
    };
    // The status a new client from that address gets within a second; 0 when none comes.
    auto serve = [&](uint16_t port, const std::string& source) {
        // A refused connection can show as a failed connect, a failed send or a missing answer, so
        // any such error becomes 0.
        try {
            THttpClient client(port, "127.0.0.1", source);
            client.TimeoutMs = 1000;
            client.Send(request);
            return client.ReadResponse().StatusCode;
        } catch (const std::runtime_error&) {
            return 0;
        }
    };
    {
        SCOPED_TRACE("cap per address");
        THttpLimits limits;
        limits.ConnectionsPerAddress = 8;
        TTestServer server("/base", echo.Handler(), {}, 0, limits);
        std::vector<std::unique_ptr<THttpClient>> flood;
        for (int i = 0; i < 8; ++i)
            flood.push_back(idle(server.Port(), "127.0.0.2"));
        // The ninth connection from an address that may have eight.
        THttpClient refused(server.Port(), "127.0.0.1", "127.0.0.2");
        refused.Send(request);
        EXPECT_TRUE(refused.WaitClosed());
        EXPECT_EQ(refused.Pending(), "") << "refused before any request is read";
        EXPECT_EQ(serve(server.Port(), "127.0.0.3"), 200);
        // One of its connections gone, the address has room again.
        flood.pop_back();
        int status = 0;
        // The server notices the closed connection only after a moment, so the attempt is repeated
        // until there is room.
        for (int i = 0; i < 100 && status != 200; ++i) {
            std::this_thread::sleep_for(10ms);
            status = serve(server.Port(), "127.0.0.2");
        }
        EXPECT_EQ(status, 200);
    }
    {
        SCOPED_TRACE("cap of the port");
        THttpLimits limits;
        limits.ConnectionLimit = 16;
        TTestServer server("/base", echo.Handler(), {}, 0, limits);
        // The oldest connection is in the middle of a head; fifteen others wait for their next
        // request. Twelve of those ask again a while later, so three have clearly waited longest.
        THttpClient slow(server.Port(), "127.0.0.1", "127.0.0.2");
        // The empty line that ends a head is missing, so this connection stays in the middle of
        // its request.
        slow.Send("GET /base/slow HTTP/1.1\r\nHost: h\r\n");
        std::this_thread::sleep_for(100ms);
        std::vector<std::unique_ptr<THttpClient>> flood;
        for (int i = 0; i < 15; ++i)
            flood.push_back(idle(server.Port(), "127.0.0.2"));
        std::this_thread::sleep_for(300ms);
        // The first three are left out: by the time the newcomers arrive they have been idle for
        // at least 600 ms, the other twelve for about 300 ms. That gap makes the order of eviction
        // certain.
        for (size_t i = 3; i < flood.size(); ++i) {
            flood[i]->Send(request);
            EXPECT_EQ(flood[i]->ReadResponse().StatusCode, 200);
        }
        std::this_thread::sleep_for(300ms);
        // The new clients stay too, so each one finds the port full.
        std::vector<std::unique_ptr<THttpClient>> newcomers;
        // Four rounds for four expected victims: the slow head first, then the three that waited
        // longest. A fifth would take one of the twelve that must stay.
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            auto started = std::chrono::steady_clock::now();
            newcomers.push_back(idle(server.Port(), "127.0.0.3"));
            EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a new client is served at the cap";
        }
        EXPECT_TRUE(slow.WaitClosed(1000)) << "the incomplete head went first";
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(flood[i]->WaitClosed(1000)) << "the longest idle made room: " << i;
        // The first of those that asked again; it would be the next to go.
        EXPECT_FALSE(flood[3]->WaitClosed(100)) << "the others stay";
    }
}

// The time a head has shrinks as the connections fill the cap: at the cap, heads that trickle in
// are answered 408 within the floor, though the configured time is a minute.
TEST(HttpLimits, TheHeadTimeoutShrinksNearTheCap) {
    THttpLimits limits;
    limits.ConnectionLimit = 100;
    limits.HeaderTimeout = 60s;
    struct Case {
        size_t open;
        std::chrono::milliseconds timeout;
    } cases[] = {{0, 60s},
                 {50, 60s},
                 {75, 30s},
                 {90, 12s},
                 {99, HTTP_HEADER_TIMEOUT_FLOOR},
                 {100, HTTP_HEADER_TIMEOUT_FLOOR},
                 {500, HTTP_HEADER_TIMEOUT_FLOOR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open);
        EXPECT_EQ(HeadTimeout(limits, c.open), c.timeout);
    }
    // The configured time wins over the floor when it is the shorter of the two.
    limits.HeaderTimeout = 500ms; // never longer than configured
    EXPECT_EQ(HeadTimeout(limits, 100), 500ms);

    // Four slow clients fill this cap completely, so the short time applies although a minute is
    // configured.
    limits.ConnectionLimit = 4;
    limits.HeaderTimeout = 60s;
    TEcho echo;
    TTestServer server("/base", echo.Handler(), {}, 0, limits);
    std::vector<std::unique_ptr<THttpClient>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<THttpClient>(server.Port()));
        slow.back()->Send("GET /base HTTP/1.1\r\nHost: h\r\n");
    }
    const auto started = std::chrono::steady_clock::now();
    // A round takes at most about 140 ms, so the loop ends by itself after some 6 seconds even if
    // the server never closes anything.
    for (int round = 0; round < 40; ++round) {
        bool open = false;
        for (auto& client : slow)
            if (!client->WaitClosed(10)) {
                open = true;
                try {
                    // Adds one more byte to an unfinished header line, so the head keeps moving
                    // but never ends. The server may close the connection just before the send,
                    // and that error is expected.
                    client->Send("X");
                } catch (const std::runtime_error&) {
                }
            }
        if (!open) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, HTTP_HEADER_TIMEOUT_FLOOR + 2s);
    for (auto& client : slow)
        EXPECT_EQ(client->Pending().substr(0, 12), "HTTP/1.1 408");
}

// One host holds a /64 of IPv6 addresses at least: its connections are counted together.
TEST(HttpLimits, ConnectionsPerAddressCountIpv6ByItsNetwork) {
    namespace ip = boost::asio::ip;
    // An IPv6 address is reduced to its first 64 bits, which is why ::1 and ::2 count as one. An
    // IPv4 address counts in full, and its form mapped into IPv6 must give the same key, or one
    // client could be counted twice.
    auto key = [](const char* text) { return THttpPortListener::CountedAddress(ip::make_address(text)); };
    EXPECT_EQ(key("2001:db8:1:2::1"), key("2001:db8:1:2:ffff:eeee:dddd:cccc"));
    EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
    EXPECT_EQ(key("192.0.2.1"), key("::ffff:192.0.2.1"));
    EXPECT_NE(key("192.0.2.1"), key("192.0.2.2"));
    EXPECT_EQ(key("::1"), key("::2"));
}

// The request has an escape in its path, an empty field, a chunk extension and a trailer, so the
// splits fall inside each of these parts and between CR and LF. The answer to the unsplit request
// is the measure for all others.
TEST(HttpLimits, ARequestSplitAtAnyByteGetsTheSameAnswer) {
    TEcho echo;
    TTestServer server("/base", echo.Handler());
    const std::string request =
        "POST /base/a%20b?q=1 HTTP/1.1\r\nHost: h\r\nX-Empty:\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nTrailer: t\r\n\r\n";
    auto whole = THttpClient(server.Port());
    whole.Send(request + CANARY);
    std::string expected = whole.ReadResponse().Body;
    ASSERT_EQ(expected, "POST /base/a b Wikipedia");
    for (size_t split = 1; split < request.size(); ++split) {
        THttpClient client(server.Port());
        client.Send(request.substr(0, split));
        // Gives the server time to read the first part alone; without the pause both could arrive
        // in one read and the split would test nothing.
        std::this_thread::sleep_for(1ms);
        client.Send(request.substr(split) + CANARY);
        try {
            EXPECT_EQ(client.ReadResponse().Body, expected) << "split at " << split;
            EXPECT_EQ(client.ReadResponse().Body, "GET /base/canary ") << "split at " << split;
        } catch (const std::runtime_error& e) {
            // Recorded without leaving the loop, so one run shows all the splits that fail.
            ADD_FAILURE() << "split at " << split << ": " << e.what() << " " << client.Pending();
        }
    }
}

TEST(HttpLimits, TimeoutsEndSlowAndIdleConnections) {
    // The same short time for all three phases, so each case ends soon whichever of them applies.
    THttpLimits limits;
    limits.HeaderTimeout = 300ms;
    limits.BodyTimeout = 300ms;
    limits.IdleTimeout = 300ms;
    TEcho echo;
    TTestServer server("/base", echo.Handler(), {}, 0, limits);
    struct Case {
        const char* what;
        std::string sent;
        int status; // 0: closed without an answer
    };
    // A request that has begun is answered with 408 before the close. A connection with no request
    // under way is closed without a word, whether it is new or has already had an answer.
    const Case cases[] = {
        {"head never ends", "GET /base HTTP/1.1\r\nHost: h\r\n", 408},
        {"body never ends", "POST /base HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", 408},
        {"nothing sent", "", 0},
        {"idle after an answer", "GET /base HTTP/1.1\r\nHost: h\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        THttpClient client(server.Port());
        client.Send(c.sent);
        if (c.status) {
            EXPECT_EQ(client.ReadResponse().StatusCode, c.status) << c.what;
        }
        // Started after the answer was read, so for the last case it measures the idle time alone,
        // and for the 408 cases only how soon the close follows.
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.WaitClosed(3000)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.what;
        EXPECT_EQ(client.Pending(), "") << c.what;
    }
    // A head that trickles in, one byte every 50 ms, still has only its deadline as a whole.
    THttpClient trickle(server.Port());
    trickle.Send("GET /base HTTP/1.1\r\nHost: h\r\nX-Slow: ");
    auto started = std::chrono::steady_clock::now();
    // If each byte renewed the deadline, this loop would run its full 3 seconds and fail the check
    // below.
    while (std::chrono::steady_clock::now() - started < 3s) {
        try {
            trickle.Send("a");
        } catch (const std::runtime_error&) {
            break;
        }
        // The wait also sets the pace of one byte every 50 ms.
        if (trickle.WaitClosed(50)) break;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(trickle.Pending().substr(0, 12), "HTTP/1.1 408");
}

// Each phase keeps its own time when the times differ: requests that keep coming within the idle
// time keep the connection however long it lives, and a head time shorter than the idle time
// still holds for a head that starts after a long pause.
TEST(HttpLimits, EachPhaseHasItsOwnTimeout) {
    const std::string request = "GET /base HTTP/1.1\r\nHost: h\r\n\r\n";
    TEcho echo;
    {
        THttpLimits limits;
        limits.IdleTimeout = 400ms;
        TTestServer server("/base", echo.Handler(), {}, 0, limits);
        THttpClient client(server.Port());
        auto started = std::chrono::steady_clock::now();
        // Eight pauses of 250 ms make 2 seconds, five times the idle time, while each single pause
        // stays below its 400 ms. A timer that ran from the start of the connection would cut it
        // off in the second round.
        for (int i = 0; i < 8; ++i) {
            client.Send(request);
            EXPECT_EQ(client.ReadResponse().StatusCode, 200) << "request " << i;
            EXPECT_FALSE(client.WaitClosed(250)) << "request " << i;
        }
        EXPECT_GT(std::chrono::steady_clock::now() - started, 1500ms);
        auto idle = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.WaitClosed(3000));
        EXPECT_LT(std::chrono::steady_clock::now() - idle, 1s);
    }
    {
        THttpLimits limits;
        limits.HeaderTimeout = 300ms;
        limits.IdleTimeout = 5000ms;
        TTestServer server("/base", echo.Handler(), {}, 0, limits);
        THttpClient client(server.Port());
        client.Send(request);
        EXPECT_EQ(client.ReadResponse().StatusCode, 200);
        // The pause is longer than the head time of 300 ms, so that time must not be running
        // between requests.
        EXPECT_FALSE(client.WaitClosed(500));
        client.Send("GET /base HTTP/1.1\r\nHost: h\r\n");
        // The 408 must come long before the idle time of 5 seconds, which shows that the first
        // bytes of a head switch the connection to the shorter time.
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(client.ReadResponse().StatusCode, 408);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
}

// At the cap with every connection in the middle of a request nothing can make room: a new one is
// closed at once, and the others go on.
TEST(HttpLimits, ConnectionCapRefusesNewOnesAndKeepsTheRest) {
    THttpLimits limits;
    limits.ConnectionLimit = 2;
    // Both are declared before the server because the handler refers to them and the server,
    // destroyed first, may use them until then.
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
    TTestServer server(
        "/base",
        [&](THttpContext& context) {
            ++entered;
            // Holds the request open until the test lets go, so that the connection is busy and
            // can't be chosen to make room.
            while (!release)
                std::this_thread::sleep_for(1ms);
            context.Response.SetStatusCode(200);
            context.Response.SetContent("done", "text/plain");
        },
        {}, 0, limits);
    THttpClient first(server.Port());
    THttpClient second(server.Port());
    first.Send(first.Format("GET", "/base/1"));
    second.Send(second.Format("GET", "/base/2"));
    // The third client may only come once both handlers are running; before that, a connection
    // could still count as idle or incomplete and be evicted in its favour.
    for (int i = 0; i < 2000 && entered < 2; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(entered, 2);
    THttpClient third(server.Port());
    EXPECT_TRUE(third.WaitClosed(2000)) << "past the cap a connection is closed at once";
    // Must come before the reads below, since neither handler answers until it is set.
    release = true;
    EXPECT_EQ(first.ReadResponse().Body, "done");
    EXPECT_EQ(second.ReadResponse().Body, "done");
}

TEST(HttpLimits, AClientThatNeverReadsIsDropped) {
    THttpLimits limits;
    limits.SendTimeout = 300ms;
    std::atomic<bool> gone{false};
    TTestServer server(
        "/base",
        [&gone](THttpContext& context) {
            context.Response.SetStatusCode(200);
            std::string piece(1024 * 1024, 'z');
            try {
                // Up to 2 GiB in all, far more than the socket buffers on both sides hold, so a
                // write has to block and run into the send timeout.
                for (int i = 0; i < 2048; ++i)
                    context.Response.Write(piece);
            } catch (const EHttpClientGone&) {
                gone = true;
                // Passed on after it was noted, so the server still learns that the client is
                // gone.
                throw;
            }
        },
        {}, 0, limits);
    THttpClient client(server.Port());
    // A small receive buffer on the client's side fills at once, so the server's writes stall
    // early.
    int small = 4096;
    ::setsockopt(client.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    client.Send(client.Format("GET", "/base"));
    // Waits up to 5 seconds for a timeout of 300 ms, and the client reads nothing during that
    // time.
    for (int i = 0; i < 100 && !gone; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gone) << "the writing worker was freed";
}
