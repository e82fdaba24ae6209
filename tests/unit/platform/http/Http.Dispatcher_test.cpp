/*
 * Drives the dispatcher over real loopback sockets and checks what a client reads back, byte
 * counts and connection closes included. Most tests start a server with a prefix and a handler,
 * send requests with a raw client, and compare the answers; servers meant to share a port are
 * given the port of the first one. Handlers run on the server's threads, so tests that depend on
 * timing meet them through promises and atomics. The tests cover routing, leaving a shared port,
 * failed starts, request parsing, keep-alive, escaping exceptions, stopping and large file bodies.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/http/Http.Dispatcher.h"
#include "support/HeldPort.h"
#include "support/HttpClient.h"
#include "support/TestServer.h"

using namespace std::chrono_literals;

namespace {

// Answers 200 with a text naming the server, so tests can see where a request was routed.
THttpHandler Named(const std::string& name) {
    // The name is captured by value, since the handler is called long after the argument is gone.
    return [name](THttpContext& context) {
        context.Response.SetStatusCode(200);
        context.Response.SetContent(name, "text/plain");
    };
}

// The client's constructor connects and throws when it can't, so building one is the whole probe;
// the connection ends again as the function returns.
bool CanConnect(uint16_t port) {
    try {
        THttpClient client(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

TEST(HttpDispatcher, RoutesToTheLongestPrefixOnASharedPort) {
    // Registered with a closing slash, yet "/korvl/brenmoor" without one must reach it too, as the
    // last case shows.
    TTestServer outer("/korvl/brenmoor/", Named("outer"));
    uint16_t port = outer.Port();
    ASSERT_NE(port, 0);
    TTestServer auth("/korvl/brenmoor/auth", Named("auth"), {}, port);
    TTestServer api("/korvl/brenmoor/api", Named("api"), {}, port);
    EXPECT_EQ(auth.Dispatcher().Prefix(), "http://+:" + std::to_string(port) + "/korvl/brenmoor/auth");

    // Matching ignores case, works on the decoded path ("a%75th" is "auth") and leaves the query
    // out. It goes by whole segments: "authx" is not below "auth", so it falls to the outer
    // server.
    const std::pair<const char*, const char*> cases[] = {
        {"/korvl/brenmoor/auth/AuthService/Login", "auth"},
        {"/KORVL/BRENMOOR/Auth", "auth"},
        {"/korvl/brenmoor/a%75th/x", "auth"},
        {"/korvl/brenmoor/authx", "outer"},
        {"/korvl/brenmoor/api?x=1", "api"},
        {"/korvl/brenmoor", "outer"},
    };
    // One connection serves all the cases and the stops after them, so the route has to be looked
    // up for each request, not fixed when the client connects.
    THttpClient client(port);
    for (const auto& [target, name] : cases) {
        auto response = client.Request("GET", target);
        EXPECT_EQ(response.StatusCode, 200) << target;
        EXPECT_EQ(response.Body, name) << target;
    }
    auto missing = client.Request("GET", "/korvl/other");
    EXPECT_EQ(missing.StatusCode, 404);
    EXPECT_EQ(missing.StatusReason, "Not Found");
    EXPECT_EQ(missing.Body, "");
    EXPECT_EQ(missing.Header("Content-Length"), "0");

    // One dispatcher leaving takes only its prefix along.
    auth.Dispatcher().Stop();
    // The shorter prefix still covers this path, so the request falls to the outer server with its
    // normal answer.
    EXPECT_EQ(client.Request("GET", "/korvl/brenmoor/auth/x").Body, "outer");
    EXPECT_EQ(client.Request("GET", "/korvl/brenmoor/api").Body, "api");
    api.Dispatcher().Stop();
    outer.Dispatcher().Stop();
    EXPECT_TRUE(client.WaitClosed()) << "the last dispatcher closes the port's connections";
    EXPECT_FALSE(CanConnect(port)) << "and its listening socket";
}

TEST(HttpDispatcher, AServerThatLeftASharedPortAnswers503AndClosesUntilThePortCloses) {
    TTestServer other("/other", Named("other"));
    const uint16_t port = other.Port();
    // Used for two dispatchers in turn, so that the second claims exactly the prefix the first one
    // left.
    auto start = [port](THttpDispatcher& dispatcher) {
        dispatcher.SetBaseUrl("http://localhost:" + std::to_string(port) + "/korvl/auth");
        dispatcher.SetHandler(Named("auth"));
        dispatcher.SetStoppedAnswer("application/json", R"({"error":"stopping"})");
        dispatcher.Start();
    };
    THttpDispatcher auth;
    start(auth);
    THttpClient kept(port); // a keep-alive connection opened before the stop
    EXPECT_EQ(kept.Request("GET", "/korvl/auth/x").Body, "auth");
    auth.Stop();
    struct Case {
        const char* method;
        const char* target;
        const char* body;
    };
    // The prefix still matches without regard to case after its server has left. HEAD must
    // announce the same length as GET but carry no body.
    const Case cases[] = {
        {"GET", "/korvl/auth/x", R"({"error":"stopping"})"},
        {"POST", "/KORVL/Auth", R"({"error":"stopping"})"},
        {"HEAD", "/korvl/auth/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // Each answer closes its connection, so every case needs a client of its own.
        THttpClient client(port);
        auto answer = client.Request(c.method, c.target);
        EXPECT_EQ(answer.StatusCode, 503);
        EXPECT_EQ(answer.Header("Content-Type"), "application/json");
        // {"error":"stopping"} is 20 bytes long, and HEAD announces them as well.
        EXPECT_EQ(answer.Header("Content-Length"), "20");
        EXPECT_EQ(answer.Body, c.body);
        EXPECT_EQ(answer.Header("Connection"), "close");
        EXPECT_TRUE(client.WaitClosed());
    }
    auto onKept = kept.Request("GET", "/korvl/auth/y");
    EXPECT_EQ(onKept.StatusCode, 503);
    EXPECT_TRUE(kept.WaitClosed());
    // The others on the port go on; outside every prefix is still 404.
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/other/x").Body, "other");
    // "/korvl" lies above the prefix that left, not under it, so the stopped answer must not cover
    // it.
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/korvl").StatusCode, 404);
    // Started again, the server takes its prefix back.
    THttpDispatcher again;
    // A different dispatcher object takes the prefix: what the first one left behind must not
    // count as the prefix being in use.
    start(again);
    EXPECT_EQ(THttpClient::Fetch(port, "GET", "/korvl/auth/x").Body, "auth");
    again.Stop();
    // With the last one gone the port closes.
    THttpClient last(port);
    // The client above connected while the port was still open; this stop has to end its
    // connection as well as the listening socket.
    other.Dispatcher().Stop();
    EXPECT_TRUE(last.WaitClosed());
    EXPECT_FALSE(CanConnect(port));
}

TEST(HttpDispatcher, RegistrationFailures) {
    TTestServer first("/korvl/brenmoor/auth", Named("first"));
    // The first server registered the path with a small k. The two still clash, and the message
    // shows the path as the second one wrote it, with "+" in place of the host.
    std::string prefix = "http://+:" + std::to_string(first.Port()) + "/Korvl/brenmoor/auth";
    std::string expected = "Could not add the following Url to the server.\r\n"
                           "Be sure that the port is free and that this account may listen on it.\r\n\r\n"
                           "Url: " +
                           prefix + "\r\nError: Address already in use";
    THttpDispatcher twice;
    // Another host name makes no difference: the clash is decided by port and path.
    twice.SetBaseUrl("http://otherhost:" + std::to_string(first.Port()) + "/Korvl/brenmoor/auth");
    try {
        twice.Start();
        // FAIL returns from the test, so the checks after the catch run only when Start has
        // thrown.
        FAIL() << "the same prefix twice must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_FALSE(twice.Active());

    // A port held by another socket.
    THeldPort holder;
    // Here the port belongs to a socket outside the dispatchers' sharing, so the bind itself
    // fails; the message has the same form as for a prefix taken twice.
    const uint16_t taken = holder.Port();
    THttpDispatcher busy;
    busy.SetBaseUrl("http://localhost:" + std::to_string(taken) + "/x");
    busy.SetListenAddress("127.0.0.1");
    try {
        busy.Start();
        FAIL() << "a taken port must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Could not add the following Url to the server.\r\n"
                               "Be sure that the port is free and that this account may listen on it.\r\n\r\n"
                               "Url: http://+:" +
                                   std::to_string(taken) + "/x\r\nError: Address already in use");
    }
    holder.Release();

    THttpDispatcher secure;
    secure.SetBaseUrl("https://localhost:0/x");
    try {
        secure.Start();
        FAIL() << "https without a certificate pair must fail";
    } catch (const Exception& e) {
        // Only the name of the setting is looked for, so the rest of the wording may change
        // without breaking the test.
        EXPECT_NE(e.Message().find("[Http] TlsCertificate"), std::string::npos) << e.Message();
    }
    // The server started first keeps serving.
    EXPECT_EQ(THttpClient::Fetch(first.Port(), "GET", "/korvl/brenmoor/auth").Body, "first");
}

TEST(HttpDispatcher, RequestAsTheChainSeesIt) {
    TTestServer server("/base", [](THttpContext& context) {
        const THttpRequest& r = context.Request;
        // The fields are joined in a fixed order with "|", so one string comparison shows an
        // empty, shifted or wrongly decoded field at once. Raw and decoded forms stand side by
        // side.
        std::string text = r.Method + "|" + r.RawPath + "|" + r.Path + "|" + r.RawQuery + "|" + r.Query +
                           "|" + r.Protocol + "|" + r.RemoteIp + "|" + r.Body + "|" +
                           std::to_string(r.ContentLength) + "|" + r.Authority();
        for (const auto& [name, value] : r.Headers.Fields())
            text += "|" + name + "=" + value;
        context.Response.SetStatusCode(200);
        context.Response.SetContent(text, "text/plain");
    });
    THttpClient client(server.Port());
    // The raw path keeps "a%20b" where Path has "a b", and "%31" turns into "1" only in Query.
    // Header fields must keep the order and the case in which they were sent.
    client.Send("POST /base/a%20b?x=%31 HTTP/1.1\r\nHost: h:1\r\nX-Second: 2\r\nx-first: 1\r\n"
                "Content-Length: 5\r\n\r\nhello");
    EXPECT_EQ(client.ReadResponse().Body,
              "POST|/base/a%20b|/base/a b|?x=%31|?x=1|HTTP/1.1|127.0.0.1|hello|5|h:1"
              "|Host=h:1|X-Second=2|x-first=1|Content-Length=5");
    // Two chunks, "abc" and "de", make the body "abcde"; the extension ";x=y" is dropped. With no
    // Content-Length the length reads -1, and the missing query leaves two empty fields, hence the
    // "|||".
    client.Send("PUT /base HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
                "chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().Body,
              "PUT|/base|/base|||HTTP/1.1|127.0.0.1|abcde|-1|h|Host=h|Transfer-Encoding=chunked");
}

TEST(HttpDispatcher, ServesIpv4AndIpv6ClientsOnOneSocket) {
    // Without a listen address the dispatcher listens on every interface, both families on one
    // socket: the one test server that does, since that is what it tests.
    THttpDispatcher server;
    server.SetBaseUrl("http://localhost:0/base");
    server.SetHandler([](THttpContext& context) {
        context.Response.SetStatusCode(200);
        context.Response.SetContent(context.Request.RemoteIp, "text/plain");
    });
    server.Start();
    EXPECT_EQ(THttpClient(server.Port(), "127.0.0.1").Request("GET", "/base").Body, "127.0.0.1");
    std::unique_ptr<THttpClient> v6;
    // A machine without an IPv6 loopback can't run the second half; the IPv4 check is already done
    // when the test is skipped.
    try {
        v6 = std::make_unique<THttpClient>(server.Port(), "::1");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    EXPECT_EQ(v6->Request("GET", "/base").Body, "::1");
}

TEST(HttpDispatcher, ResponsesOnTheWire) {
    TTestServer server("/base", [](THttpContext& context) {
        auto& response = context.Response;
        const std::string& path = context.Request.Path;
        if (path == "/base/nothing") return; // the status the response starts with stays
        response.SetStatusCode(200);
        if (path == "/base/stream") {
            // Flushing sends the headers before the length is known, so an HTTP/1.1 answer has to
            // go out in chunks.
            response.Write("part1-");
            response.Flush();
            response.Write("part2");
        } else {
            if (path == "/base/bye") response.Headers().Set("Connection", "close");
            response.SetContent("{\"a\":1}", "application/json");
        }
    });
    // All the answers below share this connection, so a wrong length or a stray body byte in one
    // would spoil the reading of the next.
    THttpClient client(server.Port());
    auto plain = client.Request("GET", "/base/json");
    EXPECT_EQ(plain.StatusCode, 200);
    EXPECT_EQ(plain.Header("Content-Length"), "7");
    EXPECT_FALSE(plain.Header("Date").empty());
    EXPECT_EQ(plain.Body, "{\"a\":1}");

    auto stream = client.Request("GET", "/base/stream");
    EXPECT_TRUE(stream.Chunked);
    EXPECT_EQ(stream.Body, "part1-part2");

    auto head = client.Request("HEAD", "/base/json");
    EXPECT_EQ(head.Header("Content-Length"), "7");
    auto nothing = client.Request("GET", "/base/nothing");
    // The handler set nothing, so the starting status goes out with an empty body, and unlike a
    // malformed request it does not end the connection.
    EXPECT_EQ(nothing.StatusCode, 400);
    EXPECT_EQ(nothing.Header("Content-Length"), "0");
    EXPECT_EQ(client.Request("GET", "/base/json").Body, "{\"a\":1}") << "the connection stayed usable";

    struct Case {
        std::string request;
        bool closes;
        bool chunked;
    };
    // HTTP/1.0 closes unless the client asks for keep-alive. Even then a streamed body closes,
    // because HTTP/1.0 has no chunks and the client can find the end no other way.
    const Case cases[] = {
        {"GET /base/json HTTP/1.0\r\n\r\n", true, false},
        {"GET /base/json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, false},
        {"GET /base/stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, false}, // only closing ends it
        {"GET /base/json HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", true, false},
        {"GET /base/bye HTTP/1.1\r\nHost: h\r\n\r\n", true, false}, // the answer asks to close
    };
    for (const auto& c : cases) {
        // A request pipelined behind one whose answer closes the connection is never answered.
        THttpClient one(server.Port());
        // Both requests leave in one send, so the second is normally on its way before the first
        // answer decides whether to close.
        one.Send(c.request + one.Format("GET", "/base/json"));
        auto response = one.ReadResponse();
        EXPECT_EQ(response.StatusCode, 200) << c.request;
        EXPECT_EQ(response.Chunked, c.chunked) << c.request;
        if (c.closes) {
            EXPECT_TRUE(one.WaitClosed()) << c.request;
            // Checked after the close, when nothing more can arrive: no part of a second answer
            // may have been sent.
            EXPECT_EQ(one.Pending(), "") << c.request;
        } else {
            EXPECT_EQ(one.ReadResponse().Body, "{\"a\":1}") << c.request;
        }
    }
}

TEST(HttpDispatcher, PipelinedRequestsAnswerInOrderAndSlowOnesBlockNoOtherConnection) {
    // The handler holds a copy of the shared future, so requests for "/base/blocked" wait until
    // the test sets this promise.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TTestServer server("/base", [released](THttpContext& context) {
        const std::string& path = context.Request.Path;
        if (path == "/base/slow") std::this_thread::sleep_for(150ms);
        if (path == "/base/blocked") released.wait();
        context.Response.SetStatusCode(200);
        context.Response.SetContent(path, "text/plain");
    });
    THttpClient client(server.Port());
    // The first request takes 150 ms and the others next to nothing, so answers sent as they got
    // ready would come out of order. The POST in the middle also checks that its body isn't read
    // as the start of the next request.
    client.Send(client.Format("GET", "/base/slow") + client.Format("POST", "/base/two", {}, "body") +
                client.Format("GET", "/base/three"));
    for (const char* expected : {"/base/slow", "/base/two", "/base/three"})
        EXPECT_EQ(client.ReadResponse().Body, expected);

    THttpClient blocked(server.Port());
    blocked.Send(blocked.Format("GET", "/base/blocked"));
    // Twenty new connections, each answered while the blocked handler still holds its thread.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(THttpClient::Fetch(server.Port(), "GET", "/base/free").Body, "/base/free");
    // Without this the handler would wait for ever and its request would never end.
    release.set_value();
    EXPECT_EQ(blocked.ReadResponse().Body, "/base/blocked");
}

TEST(HttpDispatcher, ContinueIsAnsweredBeforeTheBody) {
    TTestServer server("/base", [](THttpContext& context) {
        context.Response.SetStatusCode(200);
        context.Response.SetContent(std::to_string(context.Request.Body.size()), "text/plain");
    });
    THttpClient client(server.Port());
    std::string body(2000, 'b');
    // Only the head goes out. The client holds the body back until it has read the 100, so a
    // server that waited for the body first would leave both sides waiting.
    client.Send("POST /base HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2000\r\n\r\n");
    client.TimeoutMs = 5000;
    EXPECT_EQ(client.ReadResponse().StatusCode, 100);
    client.Send(body);
    EXPECT_EQ(client.ReadResponse().Body, "2000");
}

TEST(HttpDispatcher, FailureEscapingTheChain) {
    // Leaves two traces on the way in, a header and a hook. After a failure the header must be
    // gone while the hook still runs, just before the answer's headers go out, and sees the final
    // status.
    struct TTagStep : IHttpServerMiddleware {
        std::atomic<int> LastStatus{0};
        void ProcessRequest(THttpContext& context, const THttpNext& next) override {
            context.Response.Headers().Set("X-Step", "on");
            context.Response.AddHeaderHook([this](THttpResponse& r) { LastStatus = r.StatusCode(); });
            next(context);
        }
    };
    // The test keeps its own pointer to the step so that it can read LastStatus, which a server
    // thread writes.
    auto tag = std::make_shared<TTagStep>();
    TTestServer server("/base",
                       [](THttpContext& context) {
                           // Two paths throw before anything is sent, so the answer can still
                           // become a 500. Any other path throws after a flush, when status and
                           // headers are already out.
                           const std::string& path = context.Request.Path;
                           if (path == "/base/system") throw EInOutError("disk full");
                           if (path == "/base/std") throw std::runtime_error("plain failure");
                           context.Response.SetStatusCode(200);
                           context.Response.Write("first part");
                           context.Response.Flush();
                           throw EInOutError("too late");
                       },
                       {tag});
    struct Case {
        const char* path;
        const char* body;
    };
    // An exception from the standard library is reported under the class name Exception, one of
    // the program's own under its real name.
    const Case cases[] = {{"/base/system", "Exception Class: EInOutError \r\nMessage: disk full"},
                          {"/base/std", "Exception Class: Exception \r\nMessage: plain failure"}};
    THttpClient client(server.Port());
    for (const auto& c : cases) {
        auto response = client.Request("GET", c.path);
        EXPECT_EQ(response.StatusCode, 500);
        EXPECT_EQ(response.StatusReason, "Internal Server Error");
        EXPECT_EQ(response.Header("Content-Type"), "text/plain");
        EXPECT_FALSE(response.Headers.Has("X-Step")) << "the headers were cleared";
        EXPECT_EQ(response.Body, c.body);
        EXPECT_EQ(tag->LastStatus, 500) << "the hooks still see the answer";
    }
    // After the headers went out, the connection is ended mid-body.
    client.Send(client.Format("GET", "/base/late") + client.Format("GET", "/base/std"));
    // The 200 has gone out, so it can't turn into a 500. The body stops short of its end instead,
    // which the client reports by throwing, and the request sent behind it gets no answer.
    EXPECT_THROW(client.ReadResponse(), std::runtime_error);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(THttpClient::Fetch(server.Port(), "GET", "/base/std").StatusCode, 500)
        << "the server keeps serving";
}

TEST(HttpDispatcher, StopWaitsForTheRequestInProgress) {
    // Set once, by the single request that reaches the handler; a second would make set_value
    // throw.
    std::promise<void> entered;
    // Shares the port and keeps it open after the server stops, so that the 503 of the prefix left
    // behind can still be fetched.
    TTestServer sibling("/keep", Named("sibling"));
    TTestServer server(
        "/base",
        [&entered](THttpContext& context) {
            entered.set_value();
            std::this_thread::sleep_for(300ms);
            context.Response.SetStatusCode(200);
            context.Response.SetContent("done", "text/plain");
        },
        {}, sibling.Port());
    THttpClient slow(server.Port());
    slow.Send(slow.Format("GET", "/base/slow"));
    // Stop must begin while the handler is running; without this wait it might come before the
    // request was taken up, and there would be nothing to wait for.
    entered.get_future().wait();
    auto started = std::chrono::steady_clock::now();
    server.Dispatcher().Stop();
    // The handler sleeps 300 ms, but the clock starts a little after it does; the lower bound of
    // 200 ms leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << "Stop waited for the request";
    EXPECT_EQ(slow.ReadResponse().Body, "done");
    EXPECT_EQ(THttpClient::Fetch(sibling.Port(), "GET", "/base/again").StatusCode, 503)
        << "the server has left the port it shares";
    EXPECT_EQ(THttpClient::Fetch(sibling.Port(), "GET", "/keep").Body, "sibling");
}

TEST(HttpDispatcher, FileBodiesGoOutWhole) {
    char path[] = "/tmp/dispatcher-file-XXXXXX";
    int fd = ::mkstemp(path);
    // 3 MiB and 17 bytes, so the last piece is an odd one. The loop puts a letter at every 4096th
    // byte, 'a' at 0, 'b' at 4096 and so on round the alphabet, so a block lost or swapped shows
    // up in the comparison.
    std::string content(3 * 1024 * 1024 + 17, 'x');
    for (size_t i = 0; i < content.size(); i += 4096)
        content[i] = static_cast<char>('a' + (i / 4096) % 26);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    std::string file = path;
    TTestServer server("/files", [file](THttpContext& context) {
        context.Response.SetStatusCode(200);
        // Each request opens a descriptor of its own, and the handler doesn't close it after
        // handing it to the response.
        context.Response.SetFileBody(::open(file.c_str(), O_RDONLY), 0, 3 * 1024 * 1024 + 17);
    });
    THttpClient client(server.Port());
    EXPECT_EQ(client.Request("GET", "/files").Body, content);
    // The GET that follows on the same connection would read garbage if HEAD had sent any of the
    // file.
    auto head = client.Request("HEAD", "/files");
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(client.Request("GET", "/files").Body.size(), content.size()) << "and the connection goes on";
    ::unlink(path);
}

TEST(HttpDispatcher, AChainThatNeverBlocksRunsOnTheIoThreadAndAFullSocketHoldsNoThread) {
    char path[] = "/tmp/dispatcher-inline-XXXXXX";
    int fd = ::mkstemp(path);
    // Far more than the socket buffers on both sides hold.
    const size_t size = 32 * 1024 * 1024 + 5;
    std::string content(size, 'x');
    for (size_t i = 0; i < content.size(); i += 4096)
        content[i] = static_cast<char>('a' + (i / 4096) % 26);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    std::string file = path;
    THttpLimits limits;
    // Long enough for the twenty small fetches that come before the reader starts to read, and
    // short against the one second the test later waits for the sleeper to run out.
    limits.SendTimeout = 400ms;
    TTestServer server(
        "/inline",
        [file, size](THttpContext& context) {
            context.Response.SetStatusCode(200);
            if (context.Request.Path == "/inline/file")
                context.Response.SetFileBody(::open(file.c_str(), O_RDONLY), 0, size);
            else
                context.Response.SetContent("small", "text/plain");
        },
        {}, 0, limits, false);
    // Two clients take the file and read nothing for now; their bytes wait in the server, not a thread.
    THttpClient reader(server.Port()), sleeper(server.Port());
    // A small receive buffer makes the sleeper's side fill up early, so that nearly all of the
    // file has to wait in the server.
    int small = 4096;
    ::setsockopt(sleeper.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The second request shows what follows the file: the reader gets its answer only after the
    // whole body has gone out.
    for (auto* client : {&reader, &sleeper})
        client->Send(client->Format("GET", "/inline/file") + client->Format("GET", "/inline/next"));
    // Connections go to the I/O threads in turn, so some of these share a thread with the two above.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(THttpClient::Fetch(server.Port(), "GET", "/inline/x").Body, "small");
    // The one that reads within its send time gets the whole file, and the connection goes on.
    auto whole = reader.ReadResponse();
    EXPECT_EQ(whole.Body.size(), content.size());
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 32 MiB strings if they
    // differed.
    EXPECT_TRUE(whole.Body == content);
    EXPECT_EQ(reader.ReadResponse().Body, "small");
    // The other one took nothing for longer than its send time: dropped, so its request no longer
    // counts as in progress and a stop need not wait for it.
    std::this_thread::sleep_for(1s);
    // A sleeper still counted as in progress would hold Stop up, as the client never reads; the
    // wide limit of 5 s leaves room for a slow machine.
    auto stopping = std::chrono::steady_clock::now();
    server.Dispatcher().Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    ::unlink(path);
}
