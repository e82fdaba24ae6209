#include "server/Server.Limits.h"

#include "common/Common.Ini.h"

#include <algorithm>

THttpLimits ServerHttpLimits() {
    THttpLimits limits;
    if (IniEntries && IniEntries->httpMaxConnectionsPerAddress() > 0)
        limits.ConnectionsPerAddress = static_cast<size_t>(IniEntries->httpMaxConnectionsPerAddress());
    return limits;
}

bool TrustsProxyPeer(const std::string& peer) {
    return IniEntries && IniEntries->trustedProxies().TrustsPeer(peer);
}

TCorsPolicy ServerCorsPolicy() {
    TCorsPolicy policy;
    // So that a page of another origin can read the id of the answer it got.
    policy.ExposedHeaders = {"X-Request-Id"};
    if (!IniEntries) return policy;
    ParseCorsOrigins(IniEntries->httpCorsAllowedOrigins(), policy);
    policy.MaxAgeSeconds = std::max(0, IniEntries->httpCorsMaxAge());
    return policy;
}
