#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/http/Http.Middleware.h"

// The request id: the X-Request-Id of a request that came through a trusted proxy (one that
// already named the request) is kept, any other request gets a new one. The answer carries it in
// its X-Request-Id header, and every log entry made while the request's chain runs names it
// (TLogRequestScope), on whichever thread the chain runs. The first step of every server's chain.
class TRequestIdMiddleware : public THttpServerMiddleware {
public:
    static constexpr std::string_view HEADER = "X-Request-Id";

    // server: the module's name in the log ("auth", "api", "app"). trustsPeer: whether a
    // connection peer (the request's RemoteIp) is a proxy whose X-Request-Id is believed. clientOf:
    // the request's client address for the log (none: the peer's).
    TRequestIdMiddleware(std::string server, std::function<bool(const std::string& peer)> trustsPeer,
                         std::function<std::string(const THttpRequest&)> clientOf = {});

    void ProcessRequest(THttpContext& context, const THttpNext& next) override;

private:
    std::string FServer;
    std::function<bool(const std::string&)> FTrustsPeer;
    std::function<std::string(const THttpRequest&)> FClientOf;
};

// Whether a received id is kept as it is: 1 to 128 characters, letters, digits and "-._:+/=@" (what
// proxies and tracing systems write), so that it can go into headers and log lines unescaped.
bool IsAcceptableRequestId(std::string_view id);

// The id of a request: its single acceptable X-Request-Id when peerTrusted, else a new random UUID.
std::string RequestIdOf(const THttpRequest& request, bool peerTrusted);
