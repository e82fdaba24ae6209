/*
 * Finds the origin a client used, starting from the request's own scheme and host and replacing
 * each one separately with a forwarded value when the peer is a trusted proxy.
 */
#include "server/Server.ClientOrigin.h"

#include "platform/http/Http.Wire.h"
#include "platform/os/Os.Text.h"

TClientOrigin ClientOrigin(const THttpRequest& request, const TTrustsProxyPeer& trustsProxyPeer) {
    TClientOrigin origin{request.Scheme, request.Authority()};
    if (!trustsProxyPeer || !trustsProxyPeer(request.RemoteIp)) return origin;
    // A chain of proxies appends to these; the first entry is what the client used.
    auto first = [&](std::string_view name) -> std::string {
        const auto value = request.Headers.Get(name);
        if (!value) return "";
        return std::string(TrimBlanks(std::string_view(*value).substr(0, value->find(','))));
    };
    const std::string scheme = LowerCase(first("X-Forwarded-Proto"));
    if (scheme == "http" || scheme == "https") origin.Scheme = scheme;
    const std::string host = first("X-Forwarded-Host");
    // An absent or malformed host keeps the request's own, even if the scheme was replaced.
    if (!host.empty() && IsValidHostPort(host)) origin.Host = host;
    return origin;
}
