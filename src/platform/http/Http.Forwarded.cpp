/*
 * Starts from the request's own scheme and host and, for a trusted peer, lets each forwarded value
 * that passes its check replace its counterpart independently.
 */
#include "platform/http/Http.Forwarded.h"

#include "platform/http/Http.HeadCheck.h"
#include "platform/os/Os.Text.h"

namespace {

// The first entry of the field's (first) value, blanks trimmed; "" when there is none.
std::string FirstEntry(const THttpHeaders& headers, std::string_view name) {
    const std::string* value = headers.Find(name);
    if (!value) return "";
    // Without a comma, find gives npos and substr takes the whole value; "https, http" gives
    // "https", and ", http" gives "".
    return std::string(TrimBlanks(std::string_view(*value).substr(0, value->find(','))));
}

} // namespace

THttpClientOrigin ClientOrigin(const THttpRequest& request, bool peerTrusted) {
    THttpClientOrigin origin{LowerCase(request.Scheme), request.Authority()};
    if (!peerTrusted) return origin;
    // Lower-casing first lets "HTTPS" pass the exact comparisons below.
    const std::string scheme = LowerCase(FirstEntry(request.Headers, "X-Forwarded-Proto"));
    if (scheme == "http" || scheme == "https") origin.Scheme = scheme;
    const std::string host = FirstEntry(request.Headers, "X-Forwarded-Host");
    if (!host.empty() && IsValidHostPort(host)) origin.Host = host;
    return origin;
}

THttpClientOrigin ClientOrigin(const THttpRequest& request, const THttpTrustedProxies& proxies) {
    return ClientOrigin(request, proxies.TrustsPeer(request.RemoteIp));
}
