#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/http/Http.Dispatcher.h"
#include "server/Server.Settings.h"

// The shell the health and metrics endpoints share: a dispatcher of its own under one path segment
// of the base URL, on the servers' port but outside the REST servers (no token, no request log),
// whose answers carry their request id like every other server's. It answers GET and HEAD only:
// another method gets 405 with "Allow: GET, HEAD" before the endpoint's handler is asked.
class TProbeServer {
public:
    // Answers one GET or HEAD; rest is the path below the endpoint's own base, its segments joined
    // by "/" ("" for the base itself).
    using THandler = std::function<void(THttpContext& context, const std::string& rest)>;

    // segment: "health" or "metrics", also the name the request-id step gives the server;
    // listeningText: "Health server module listening at " and the like.
    TProbeServer(std::string segment, std::string listeningText);
    ~TProbeServer(); // stops the dispatcher, waiting for requests in progress
    TProbeServer(const TProbeServer&) = delete;
    TProbeServer& operator=(const TProbeServer&) = delete;

    // Listens under baseUrl + "/" (when missing) + the segment at the settings' listen address
    // (empty: every interface), believing the request ids of their trusted proxies; raises when the
    // dispatcher cannot start. Logs the listening text with the URL in double quotes at level 1 once
    // started.
    void Start(const std::string& baseUrl, const TServerSettings& settings, THandler handler);

    THttpDispatcher& HttpDispatcher() { return *FHttpDispatcher; }

private:
    std::string FSegment, FListeningText;
    std::unique_ptr<THttpDispatcher> FHttpDispatcher;
};

// 404 with an empty body.
void AnswerProbeNotFound(THttpContext& context);
