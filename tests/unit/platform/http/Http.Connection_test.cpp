#include "platform/http/Http.Connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/Http.RequestTarget.h"
#include "support/HttpClient.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A gate a handler waits at until the test opens it, and that tells the test when it is reached.
struct TGate {
    std::promise<void> Reached, Opened;
    std::shared_future<void> Open = Opened.get_future().share();
    std::atomic<bool> Passed{false};
    void Pass() {
        if (!Passed.exchange(true)) Reached.set_value();
        Open.wait();
    }
};

// Connections made straight on a loopback socket pair, on an I/O thread of the test's own, with a
// route table of three prefixes: /work (the chain on a worker), /inline (on the I/O thread) and
// /gate/N (on the I/O thread, held at Gates[N] until the test opens it). Every answer is 200 with
// the request's path as its body; a request with "X-Close" answers with Connection: close.
class HttpConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto route = [this](const char* prefix, bool mayBlock) {
            auto made = std::make_shared<THttpRoute>();
            made->Prefix = prefix;
            made->Segments = RouteSegments(prefix);
            made->MayBlock = mayBlock;
            made->Handler = [this](THttpContext& context) {
                const std::string& path = context.Request.RawPath;
                if (path.starts_with("/gate/")) Gates[std::stoi(path.substr(6))].Pass();
                if (path == "/work" && WorkGate) WorkGate->Pass();
                context.Response.SetStatusCode(200);
                if (context.Request.Headers.Has("X-Close"))
                    context.Response.Headers().Set("Connection", "close");
                context.Response.SetContent(path, "text/plain");
            };
            Routes->Add(made);
        };
        route("/work", true);
        route("/inline", false);
        route("/gate", false);
        IoThread = std::thread([this] { Io.run(); });
    }
    void TearDown() override {
        Work.reset();
        // What is left on the loop goes with it; every connection is gone by then.
        for (int i = 0; i < 200 && Gone < Made; ++i)
            std::this_thread::sleep_for(10ms);
        Io.stop();
        IoThread.join();
    }

    // A client and the connection that serves it.
    std::unique_ptr<THttpClient> Connect() {
        tcp::acceptor acceptor(Io, {asio::ip::address_v4::loopback(), 0});
        auto client = std::make_unique<THttpClient>(acceptor.local_endpoint().port());
        tcp::socket socket(Io);
        acceptor.accept(socket);
        ++Made;
        std::make_shared<THttpConnection>(std::move(socket), nullptr, Routes, Limits, [this] {
            ++Gone;
        })->Start();
        return client;
    }
    // Waits until every connection made is gone (its last hold released); false after 5 s.
    bool AllGone() {
        for (int i = 0; i < 500 && Gone < Made; ++i)
            std::this_thread::sleep_for(10ms);
        return Gone == Made;
    }

    asio::io_context Io{1};
    asio::executor_work_guard<asio::io_context::executor_type> Work = asio::make_work_guard(Io);
    std::thread IoThread;
    std::shared_ptr<THttpRouteTable> Routes = std::make_shared<THttpRouteTable>();
    THttpLimits Limits;
    TGate Gates[2];
    std::unique_ptr<TGate> WorkGate;
    std::atomic<int> Made{0}, Gone{0};
};

TEST_F(HttpConnectionTest, HeadsAreCheckedBeforeAnyChainRuns) {
    Limits.RequestLineLimit = 64;
    Limits.HeaderLineLimit = 64;
    Limits.HeaderLimit = 256;
    const std::string field(70, 'x');
    std::string manyFields; // each line within its limit, the head past its own
    for (int i = 0; i < 8; ++i)
        manyFields += "X" + std::to_string(i) + ": " + std::string(30, 'y') + "\r\n";
    struct Case {
        std::string request;
        int status;
        bool keptOpen;
    } cases[] = {
        {"GET /inline HTTP/1.1\r\nHost: a\r\n\r\n", 200, true},
        {"\r\nGET /work HTTP/1.1\r\nHost: a\r\n\r\n", 200, true}, // a stray empty line first
        {"GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 404, true},
        {"GET /inline/" + field + " HTTP/1.1\r\nHost: a\r\n\r\n", 414, false},
        {"GET /inline HTTP/1.1\r\nHost: a\r\nX: " + field + "\r\n\r\n", 431, false},
        {"GET /inline HTTP/1.1\r\nHost: a\r\n" + manyFields + "\r\n", 431, false},
        {"GET /inline HTTP/1.1\r\n\r\n", 400, false}, // no Host
        {"POST /inline HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
         false},
        {"GET /inline HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999\r\n\r\n", 413, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto client = Connect();
        client->Send(c.request);
        const auto response = client->ReadResponse();
        EXPECT_EQ(response.StatusCode, c.status);
        if (c.keptOpen) {
            client->Send("GET /inline HTTP/1.1\r\nHost: a\r\n\r\n");
            EXPECT_EQ(client->ReadResponse().Body, "/inline");
        } else {
            EXPECT_EQ(response.Header("Connection"), "close");
            EXPECT_TRUE(client->WaitClosed());
        }
    }
    EXPECT_TRUE(AllGone());
}

TEST_F(HttpConnectionTest, ExpectContinueIsAnsweredBeforeTheBody) {
    auto client = Connect();
    client->Send("POST /inline HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(client->ReadResponse().StatusCode, 100);
    client->Send("hi");
    EXPECT_EQ(client->ReadResponse().StatusCode, 200);
}

TEST_F(HttpConnectionTest, DeadlinesEndSlowHeadsBodiesAndIdleConnections) {
    Limits.HeaderTimeout = 300ms;
    Limits.BodyTimeout = 300ms;
    Limits.IdleTimeout = 300ms;
    struct Case {
        const char* name;
        std::string sent;
        int status; // 0: closed without an answer
    } cases[] = {
        {"a head that never ends", "GET /inline HTTP/1.1\r\nHost: a\r\n", 408},
        {"a body that never comes", "POST /inline HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab", 408},
        {"idle after an answer", "GET /inline HTTP/1.1\r\nHost: a\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        const auto started = std::chrono::steady_clock::now();
        client->Send(c.sent);
        if (c.status) {
            EXPECT_EQ(client->ReadResponse().StatusCode, c.status);
        } else {
            EXPECT_EQ(client->ReadResponse().StatusCode, 200);
        }
        EXPECT_TRUE(client->WaitClosed(5000));
        EXPECT_TRUE(client->Pending().empty());
        EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    }
    EXPECT_TRUE(AllGone());
}

// Connections that wait for their next request hold no work (read buffer, parser, request): after
// a request each, answered on the I/O thread or on a worker, they share the few their thread's pool
// keeps instead of one each (a few: a worker's connection gives its work back a moment after its
// answer went out, while the next client may have begun); one that sent nothing yet never took one.
TEST_F(HttpConnectionTest, IdleConnectionsGiveTheirWorkBack) {
    const size_t before = THttpConnectionWork::Alive();
    std::vector<std::unique_ptr<THttpClient>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(Connect());
        for (const char* path : {"/inline", "/work"}) {
            SCOPED_TRACE(path);
            clients.back()->Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
            EXPECT_EQ(clients.back()->ReadResponse().Body, path);
        }
    }
    for (int i = 0; i < 40; ++i)
        clients.push_back(Connect());
    std::this_thread::sleep_for(100ms); // a worker's connection gives its work back on the I/O thread
    EXPECT_LE(THttpConnectionWork::Alive() - before, 4u);
    // One that closes halfway through a head gives its work back without what it had read.
    auto halfway = Connect();
    halfway->Send("GET /inline HTTP/1.1\r\nHost: a\r\nX-Cut: 1");
    std::this_thread::sleep_for(50ms);
    halfway.reset();
    std::this_thread::sleep_for(50ms);
    // The pooled ones serve again: a request on every connection makes none.
    for (auto& client : clients) {
        client->Send("GET /inline HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_EQ(client->ReadResponse().Body, "/inline");
    }
    EXPECT_LE(THttpConnectionWork::Alive() - before, 4u);
}

TEST_F(HttpConnectionTest, PipelinedAnswersKeepRequestOrderAcrossTheHandOff) {
    // A worker's request, then requests answered on the I/O thread, sent at once: the worker is
    // held until all are read, yet the answers come in request order.
    WorkGate = std::make_unique<TGate>();
    auto client = Connect();
    client->Send("GET /work HTTP/1.1\r\nHost: a\r\n\r\nGET /inline HTTP/1.1\r\nHost: a\r\n\r\n"
                 "GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\nGET /work HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_EQ(WorkGate->Reached.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    WorkGate->Opened.set_value();
    // The second /work passes the gate the first one left open.
    EXPECT_EQ(client->ReadResponse().Body, "/work");
    EXPECT_EQ(client->ReadResponse().Body, "/inline");
    EXPECT_EQ(client->ReadResponse().StatusCode, 404);
    EXPECT_EQ(client->ReadResponse().Body, "/work");
}

// A connection whose worker's answer ends it, while the I/O thread takes up the client's close in
// between: the close waits for the worker (kept as the pending action), the worker ends the
// connection, and the pending action is never run. That action must not hold the connection, or
// the connection keeps itself alive for ever (the leak checker reports it at exit).
TEST_F(HttpConnectionTest, AnActionLeftPendingWhenTheWorkerEndsTheConnectionHoldsNothing) {
    WorkGate = std::make_unique<TGate>();
    auto a = Connect(), b = Connect(), c = Connect();
    std::this_thread::sleep_for(50ms); // every connection reads
    a->Send("GET /work HTTP/1.1\r\nHost: a\r\nX-Close: 1\r\n\r\n");
    ASSERT_EQ(WorkGate->Reached.get_future().wait_for(5s), std::future_status::ready);
    // The I/O thread is held by b's chain while c's request and then a's close arrive, so that both
    // are taken up together, c's first.
    b->Send("GET /gate/0 HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_EQ(Gates[0].Reached.get_future().wait_for(5s), std::future_status::ready);
    c->Send("GET /gate/1 HTTP/1.1\r\nHost: a\r\n\r\n");
    std::this_thread::sleep_for(50ms);
    a->ShutdownWrite();
    std::this_thread::sleep_for(50ms);
    Gates[0].Opened.set_value();
    // c's chain holds the I/O thread with a's close next in line; meanwhile a's worker answers and
    // ends the connection.
    ASSERT_EQ(Gates[1].Reached.get_future().wait_for(5s), std::future_status::ready);
    WorkGate->Opened.set_value();
    EXPECT_EQ(a->ReadResponse().Header("Connection"), "close");
    std::this_thread::sleep_for(50ms);
    Gates[1].Opened.set_value();
    EXPECT_EQ(b->ReadResponse().Body, "/gate/0");
    EXPECT_EQ(c->ReadResponse().Body, "/gate/1");
    EXPECT_TRUE(a->WaitClosed());
    b.reset();
    c.reset();
    EXPECT_TRUE(AllGone()) << Made - Gone << " connection(s) still alive";
}

} // namespace
