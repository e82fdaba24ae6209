/*
 * Turns the entries of the settings file into the TServerSettings the server modules apply.
 * Numbers are checked before they are converted, and an out-of-range value leaves the default
 * standing or is clamped.
 */
#include "server/Server.Settings.h"

#include "common/Common.IniEntries.h"

#include <algorithm>

#include "platform/http/Http.TrustedProxies.h"

TCorsPolicy DefaultServerCorsPolicy() {
    TCorsPolicy policy;
    // Browsers hide most response headers from cross-origin scripts unless they are listed as
    // exposed.
    policy.ExposedHeaders = {"X-Request-Id"};
    return policy;
}

TServerSettings ServerSettingsOf(const TIniEntries* settings, std::shared_ptr<const ILiveSettings> live) {
    TServerSettings server;
    server.Live = std::move(live);
    // Without entries the defaults stand; only the live settings are carried over.
    if (!settings) return server;
    server.ListenAddress = settings->httpListenAddress();
    // Checked before the cast, since a negative number would become a huge size_t.
    if (settings->httpMaxConnectionsPerAddress() > 0)
        server.Limits.ConnectionsPerAddress = static_cast<size_t>(settings->httpMaxConnectionsPerAddress());
    // Shared by both functions below, so the list lives as long as any copy of either.
    const auto proxies = std::make_shared<const THttpTrustedProxies>(settings->trustedProxies());
    server.TrustsProxyPeer = [proxies](const std::string& peer) { return proxies->TrustsPeer(peer); };
    // The client address the login throttle counts, for the logs.
    server.ClientAddressOf = [proxies](const THttpRequest& request) {
        return proxies->ClientAddress(request.RemoteIp, ForwardedFor(request.Headers));
    };
    ParseCorsOrigins(settings->httpCorsAllowedOrigins(), server.Cors);
    server.Cors.MaxAgeSeconds = std::max(0, settings->httpCorsMaxAge());
    server.MetricsEnabled = settings->httpMetricsEnabled();
    if (settings->httpMaxConcurrentCalls() > 0)
        server.MaxConcurrentCalls = static_cast<size_t>(settings->httpMaxConcurrentCalls());
    server.StaticCacheControl = settings->httpStaticCacheControl();
    server.StrictTransportSecurity = settings->httpStrictTransportSecurity();
    // Without the upper bound 70000 would wrap to port 4464 in the cast.
    if (settings->httpRedirectPort() > 0 && settings->httpRedirectPort() <= 65535)
        server.HttpRedirectPort = static_cast<uint16_t>(settings->httpRedirectPort());
    server.EnforceClientVersion = settings->enforceClientVersion();
    return server;
}
