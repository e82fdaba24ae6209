#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/Common.LiveSettings.h"
#include "common/Common.Logging.h"
#include "platform/http/Http.CorsMiddleware.h"
#include "platform/http/Http.Limits.h"
#include "server/Server.ClientOrigin.h"

class TIniEntries;
class THttpTlsCertificates;

// The REST servers' CORS policy without settings: every origin, no max age, and X-Request-Id exposed
// so that a page of another origin can read the id of the answer it got.
TCorsPolicy DefaultServerCorsPolicy();

// What the server modules take from the settings file, handed to each at its construction. The
// modules are created anew at every start, after the settings are read, so a value taken here is
// the one in force for the module's whole life.
struct TServerSettings {
    // [Http] ListenAddress: the one address every server listens on; empty: every interface.
    std::string ListenAddress;
    // The certificate pair of an https url ([Http] TlsCertificate and TlsKey), loaded and renewed by
    // the program; none for an http url.
    std::shared_ptr<THttpTlsCertificates> Tls;
    // [Http] StrictTransportSecurity: the HSTS value of every answer over TLS; empty: none.
    std::string StrictTransportSecurity;
    // [Http] HttpRedirectPort: the plain http port that redirects to the https url; 0: none.
    uint16_t HttpRedirectPort = 0;
    // The listener protections: the platform's defaults with [Http] MaxConnectionsPerAddress. The
    // port takes them from the first module that opens it, so every module applies the same.
    THttpLimits Limits;
    // Whether a connection peer is one of [Security] TrustedProxies, whose X-Request-Id and
    // X-Forwarded-* headers are believed: the request-id step's and the REST server's question.
    // None trusted by default.
    TTrustsProxyPeer TrustsProxyPeer = [](const std::string&) { return false; };
    // A request's client address by the same proxies' X-Forwarded-For (the login throttle's rule),
    // for the log lines and the access log; none: the connection's peer.
    std::function<std::string(const THttpRequest&)> ClientAddressOf;
    // [Settings] AccessLog: where the auth, api and app servers write one combined-format line per
    // request (Common.Middleware.CombinedLog); none: no access log.
    std::shared_ptr<ILogAppender> AccessLog;
    // [Http] CorsAllowedOrigins and CorsMaxAge. A list that names something other than origins
    // leaves every origin allowed (the start-up checks report it); a negative max age sends none.
    TCorsPolicy Cors = DefaultServerCorsPolicy();
    // [Http] MetricsEnabled: whether the servers count their requests.
    bool MetricsEnabled = true;
    // [Http] MaxConcurrentCalls: operations one REST server runs at once; 0: the server's default.
    size_t MaxConcurrentCalls = 0;
    // [Http] StaticCacheControl: the Cache-Control value of the web app's files; empty: none.
    std::string StaticCacheControl;
    // [Settings] EnforceClientVersion: the API server refuses a token issued to a client version
    // other than the current webClientVersion.
    bool EnforceClientVersion = false;
    // The settings read anew on every call (webClientVersion); none: no version is configured.
    std::shared_ptr<const ILiveSettings> Live;
};

// The servers' settings from a settings snapshot (without one, nullptr, the defaults above) and the
// reader of the live settings.
TServerSettings ServerSettingsOf(const TIniEntries* settings,
                                 std::shared_ptr<const ILiveSettings> live = nullptr);
