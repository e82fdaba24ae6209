#include "common/Common.Middleware.RequestId.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "common/Common.Logging.h"
#include "common/Common.Middleware.Logging.h"
#include "platform/os/Os.Exception.h"
#include "support/HttpClient.h"
#include "support/TestServer.h"

namespace {

const std::regex UUID(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

// What an appender is offered of each entry: its text, the request it names, whether it closes the
// request, and the thread it was logged on.
struct TSeen {
    std::string Text, RequestId, Server;
    std::optional<TLogRequestLine> Line;
    std::thread::id Thread;
};

class TRequestAppender : public ILogAppender {
public:
    void Send(int, const std::shared_ptr<ILog>& log) override {
        std::lock_guard lock(FLock);
        TSeen seen{log->GetMessage(), "", "", std::nullopt, std::this_thread::get_id()};
        if (auto request = log->Request()) {
            seen.RequestId = request->RequestId;
            seen.Server = request->Server;
        }
        if (auto line = log->RequestLine()) seen.Line = *line;
        FSeen.push_back(std::move(seen));
    }
    std::vector<TSeen> Take() {
        std::lock_guard lock(FLock);
        return std::exchange(FSeen, {});
    }

private:
    std::mutex FLock;
    std::vector<TSeen> FSeen;
};

THttpRequest WithIds(const std::vector<std::string>& ids) {
    THttpRequest request;
    for (const auto& id : ids)
        request.Headers.Add("x-request-id", id);
    return request;
}

} // namespace

TEST(RequestId, AReceivedIdIsKeptOnlyFromATrustedProxyAndOnlyWhenWellFormed) {
    struct Case {
        std::vector<std::string> sent;
        bool trusted;
        std::string kept; // "" : a new id is made
    } cases[] = {
        {{"abc-123"}, true, "abc-123"},
        {{"00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"},
         true,
         "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"},
        {{"Root=1-5759e988-bd862e3fe1be46a994272793;Sampled=1"}, true, ""}, // ";" is not kept
        {{"abc-123"}, false, ""},
        {{}, true, ""},
        {{""}, true, ""},
        {{std::string(128, 'a')}, true, std::string(128, 'a')},
        {{std::string(129, 'a')}, true, ""},
        {{"two words"}, true, ""},
        {{"line\r\nX-Forged: 1"}, true, ""},
        {{"\"quoted\""}, true, ""},
        {{"a", "b"}, true, ""}, // two fields: neither is believed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.sent.empty() ? "(none)" : c.sent[0]) + (c.trusted ? " trusted" : ""));
        const std::string id = RequestIdOf(WithIds(c.sent), c.trusted);
        if (c.kept.empty())
            EXPECT_TRUE(std::regex_match(id, UUID)) << id;
        else
            EXPECT_EQ(id, c.kept);
    }
    EXPECT_NE(RequestIdOf({}, false), RequestIdOf({}, false));
}

// The step carries the id to the answer and to every entry logged while the chain runs, on a
// worker and on the I/O thread alike: the trace's own lines, the handler's, and the closing line
// written when the answer's headers go out, also for a failure answered by the connection.
TEST(RequestId, EveryAnswerAndEveryLineOfTheRequestNameTheId) {
    auto appender = std::make_shared<TRequestAppender>();
    auto logger = std::make_shared<TLogger>();
    logger->AddAppender(appender);
    for (const bool mayBlock : {true, false}) {
        for (const bool trusted : {false, true}) {
            for (const bool fails : {false, true}) {
                SCOPED_TRACE(std::string(mayBlock ? "worker" : "I/O thread") + (trusted ? ", trusted" : "") +
                             (fails ? ", failing" : ""));
                TTestServer server(
                    "/r",
                    [&](THttpContext& context) {
                        logger->Log(3, "handler");
                        if (fails) throw Exception("broken");
                        context.Response.SetStatusCode(200);
                        context.Response.SetContent("ok", "text/plain");
                    },
                    {std::make_shared<TRequestIdMiddleware>(
                         "t", [&](const std::string& peer) { return trusted && peer == "127.0.0.1"; }),
                     std::make_shared<TLoggingMiddleware>(logger)},
                    0, {}, mayBlock);
                appender->Take();
                const auto r =
                    THttpClient::Fetch(server.Port(), "GET", "/r/x?q=1", {{"X-Request-Id", "from-proxy.1"}});
                EXPECT_EQ(r.StatusCode, fails ? 500 : 200);
                const std::string id = r.Header("X-Request-Id");
                if (trusted)
                    EXPECT_EQ(id, "from-proxy.1");
                else
                    EXPECT_TRUE(std::regex_match(id, UUID)) << id;

                const auto seen = appender->Take();
                ASSERT_EQ(seen.size(), 4u);
                for (const auto& s : seen) {
                    SCOPED_TRACE(s.Text);
                    EXPECT_EQ(s.RequestId, id);
                    EXPECT_EQ(s.Server, "t");
                    EXPECT_EQ(s.Line.has_value(), s.Text.starts_with("--Resp.StatusCode"));
                }
                EXPECT_EQ(seen[2].Text, "handler");
                ASSERT_TRUE(seen[3].Line);
                EXPECT_EQ(seen[3].Line->Method, "GET");
                EXPECT_EQ(seen[3].Line->Path, "/r/x");
                EXPECT_EQ(seen[3].Line->Status, fails ? 500 : 200);
                EXPECT_GE(seen[3].Line->DurationMs, 0.0);
                EXPECT_NE(seen[0].Thread, std::this_thread::get_id());
            }
        }
    }
    // Outside a request the thread names none, and a line of one request does not leak into the next.
    EXPECT_EQ(CurrentLogRequest(), nullptr);
    logger->Log(1, "between");
    EXPECT_EQ(appender->Take().at(0).RequestId, "");
}
