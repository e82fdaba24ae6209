#pragma once

#include <string>

#include "common/Common.Ini.h"
#include "platform/http/Http.TrustedProxies.h"
#include "platform/os/Os.Text.h"

// [Security] AccessTokenMinutes: its default, and the most it may be (a year).
inline constexpr int DEFAULT_ACCESS_TOKEN_MINUTES = 1440;
inline constexpr int MAX_ACCESS_TOKEN_MINUTES = 366 * 1440;
inline constexpr int DEFAULT_SESSION_MAX_DAYS = 30;
inline constexpr int MAX_SESSION_MAX_DAYS = 3660;
inline constexpr int DEFAULT_SESSIONS_PER_USER = 100;
inline constexpr int MAX_SESSIONS_PER_USER = 10000;
inline constexpr int MAX_REFRESH_REUSE_GRACE_SECONDS = 60;
// [Security] PasswordHashQueueMs: its default.
inline constexpr int DEFAULT_PASSWORD_HASH_QUEUE_MS = 2000;
// [Security] KeyPublishAheadMinutes: its default.
inline constexpr int DEFAULT_KEY_PUBLISH_AHEAD_MINUTES = 15;

// The settings snapshot: read once from the settings file and never changed afterwards. The
// start-up holds the process's current one (gIniEntries, App.Settings) and hands the values built
// from it to the units that use them.
class TIniEntries {
public:
    // Fills every field from the settings file, or from the settings file at that path.
    explicit TIniEntries(const std::string& path = GetIniFileName());

    int consoleLogLevel() const { return FConsoleLogLevel; }
    int fileLogLevel() const { return FFileLogLevel; }
    int logFileNum() const { return FLogFileNum; }
    const std::string& dbServer() const { return FDBServer; }
    int dbPort() const { return FDBPort; }
    const std::string& dbDatabase() const { return FDBDatabase; }
    const std::string& dbUsername() const { return FDBUsername; }
    const std::string& dbPassword() const { return FDBPassword; }
    // [Http] MaxConcurrentCalls: operations one REST server runs at once; 0 when not set (or not a
    // positive number): the server's default.
    int httpMaxConcurrentCalls() const { return FHttpMaxConcurrentCalls; }
    // [Settings] EnforceClientVersion: the API server refuses a token issued to a client version
    // other than the current webClientVersion. Off unless switched on.
    bool enforceClientVersion() const { return FEnforceClientVersion; }
    // [Http] MaxConnectionsPerAddress: open connections one client address may hold; 0 when not set
    // (or not a positive number): the listener's default.
    int httpMaxConnectionsPerAddress() const { return FHttpMaxConnectionsPerAddress; }
    // [Security]: failed logins per minute before further logins are refused, for one user name and
    // from one client address; 0 or less switches that limit off.
    int loginFailuresPerMinute() const { return FLoginFailuresPerMinute; }
    int loginFailuresPerAddressPerMinute() const { return FLoginFailuresPerAddressPerMinute; }
    // [Security]: calls of Logout and Refresh per minute, for one account and from one client
    // address, before further ones are refused; 0 or less switches that limit off.
    int tokenCallsPerMinute() const { return FTokenCallsPerMinute; }
    int tokenCallsPerAddressPerMinute() const { return FTokenCallsPerAddressPerMinute; }
    // [Security] RevocationsRequired: the API server answers 503 until the token revocations have
    // been read from the database once (default off: the list saved in the state folder serves).
    bool revocationsRequired() const { return FRevocationsRequired; }
    // [Security] TrustedProxies as written, and the proxies it names; none (the default) when it is
    // empty or names something that is not an address or range (the start-up checks report that).
    const std::string& securityTrustedProxies() const { return FTrustedProxiesText; }
    const THttpTrustedProxies& trustedProxies() const { return FTrustedProxies; }
    // Open connections kept per set of connection settings; 0: a connection per database module.
    int dbPoolSize() const { return FDBPoolSize; }
    // How long a module waits for a free pooled connection, in milliseconds.
    int dbPoolWaitMs() const { return FDBPoolWaitMs; }
    // Seconds; 0 or less: the connection's defaults.
    int dbConnectTimeout() const { return FDBConnectTimeout; }
    int dbReadTimeout() const { return FDBReadTimeout; }
    int dbWriteTimeout() const { return FDBWriteTimeout; }
    // "off", "preferred" or "required", as written in the file.
    const std::string& dbTls() const { return FDBTls; }
    const std::string& dbTlsCa() const { return FDBTlsCa; }
    // [Http] ListenAddress: the one address the servers listen on; empty: every interface.
    const std::string& httpListenAddress() const { return FHttpListenAddress; }
    // [Http] IoThreads: the HTTP platform's I/O threads; 0 when not set (or not a positive number):
    // one per CPU the process may use.
    int httpIoThreads() const { return FHttpIoThreads; }
    // [Http] MetricsEnabled: whether the metrics endpoint is served (default on).
    bool httpMetricsEnabled() const { return FHttpMetricsEnabled; }
    // [Http] StaticCacheControl: the Cache-Control value of the web app's files; empty: none.
    const std::string& httpStaticCacheControl() const { return FHttpStaticCacheControl; }
    // [Http] TlsCertificate and TlsKey: the PEM files of an https url's pair, relative paths taken
    // from the state folder; empty when not set.
    const std::string& httpTlsCertificate() const { return FHttpTlsCertificate; }
    const std::string& httpTlsKey() const { return FHttpTlsKey; }
    // [Http] StrictTransportSecurity: the HSTS value sent with every answer over TLS; empty: none.
    const std::string& httpStrictTransportSecurity() const { return FHttpStrictTransportSecurity; }
    // [Http] HttpRedirectPort: a plain http port that redirects to the https url; 0: none.
    int httpRedirectPort() const { return FHttpRedirectPort; }
    // [Settings] LogFormat as written ("text" when not set), and whether it asks for JSON lines
    // ("json", any case); any other value is a start-up problem and leaves the text form.
    const std::string& logFormat() const { return FLogFormat; }
    bool logFormatJson() const { return SameText(FLogFormat, "json"); }
    // [Http] CorsAllowedOrigins as written: "*" (the default, every origin) or a list of origins.
    const std::string& httpCorsAllowedOrigins() const { return FHttpCorsAllowedOrigins; }
    // [Http] CorsMaxAge: seconds a browser may keep a preflight's answer; 0 (the default): not sent.
    int httpCorsMaxAge() const { return FHttpCorsMaxAge; }
    // [Security] RefreshTokens: Login also sets a refresh-token cookie that AuthService/Refresh
    // exchanges for a new access token (default off).
    bool refreshTokens() const { return FRefreshTokens; }
    // [Security] Sessions: every Login opens a row of user_sessions and its tokens carry its id
    // as sid, so that ending the session takes all of them back (default off).
    bool sessions() const { return FSessions; }
    // [Security] SessionMaxDays: a session refreshes for this many days from its Login (default 30;
    // 0 or less: the default; at most MAX_SESSION_MAX_DAYS).
    int sessionMaxDays() const { return FSessionMaxDays; }
    // [Security] SessionIdleMinutes: a session unused for longer no longer refreshes (default 0:
    // no idle limit).
    int sessionIdleMinutes() const { return FSessionIdleMinutes; }
    // [Security] SessionsPerUser: the rows of user_sessions one user keeps at most, the oldest going
    // first (default DEFAULT_SESSIONS_PER_USER; 0 or less: the default; at most
    // MAX_SESSIONS_PER_USER).
    int sessionsPerUser() const { return FSessionsPerUser; }
    // [Security] RefreshReuseGraceSeconds: with sessions on, a refresh token presented again this
    // many seconds after its first use gets that use's answer again (default 10; 0: none; at most
    // MAX_REFRESH_REUSE_GRACE_SECONDS).
    int refreshReuseGraceSeconds() const { return FRefreshReuseGraceSeconds; }
    // [Security] AccessTokenMinutes: the lifetime of a token from Login or Refresh (default 1440;
    // 0 or less: the default; at most MAX_ACCESS_TOKEN_MINUTES).
    int accessTokenMinutes() const { return FAccessTokenMinutes; }
    // [Security] PasswordHashMemoryMiB: the memory the password hashes running at once may take;
    // 0 when not set (or not a positive number): a quarter of the memory the process may use, at
    // most 1 GiB.
    int passwordHashMemoryMiB() const { return FPasswordHashMemoryMiB; }
    // [Security] PasswordHashQueueMs: how long a login waits for a password hash to run before it is
    // answered 503 (default 2000; less than 0: the default).
    int passwordHashQueueMs() const { return FPasswordHashQueueMs; }
    // [Settings] AccessLog: the access log's file, a relative path in the logs folder; empty (the
    // default): none.
    const std::string& accessLog() const { return FAccessLog; }
    // [Security] TokenAlgorithm as written: "HS256" (the default: the shared secret), "EdDSA" or
    // "ES256" (a private key of the key folder signs); any other value is a start-up problem.
    const std::string& tokenAlgorithm() const { return FTokenAlgorithm; }
    // [Security] TokenKeyFolder: the folder of the private keys, "keys" (in the state folder) unless
    // set; a relative path is taken from the state folder.
    const std::string& tokenKeyFolder() const { return FTokenKeyFolder; }
    // [Security] KeyPublishAheadMinutes: how long a rotated-in key is published before it signs
    // (default 15; less than 0: 0).
    int keyPublishAheadMinutes() const { return FKeyPublishAheadMinutes; }
    // [Security] TokenIssuer and TokenAudience: the "iss" and "aud" of new tokens, which the API
    // server then requires; empty (the default): no such claim, and none checked.
    const std::string& tokenIssuer() const { return FTokenIssuer; }
    const std::string& tokenAudience() const { return FTokenAudience; }

private:
    int FConsoleLogLevel = 0;
    int FFileLogLevel = 0;
    int FLogFileNum = 0;
    std::string FDBServer;
    int FDBPort = 0;
    std::string FDBDatabase;
    std::string FDBUsername;
    std::string FDBPassword;
    int FHttpMaxConcurrentCalls = 0;
    bool FEnforceClientVersion = false;
    int FHttpIoThreads = 0;
    int FHttpMaxConnectionsPerAddress = 0;
    int FLoginFailuresPerMinute = 0;
    int FLoginFailuresPerAddressPerMinute = 0;
    int FTokenCallsPerMinute = 0;
    int FTokenCallsPerAddressPerMinute = 0;
    bool FRevocationsRequired = false;
    std::string FTrustedProxiesText;
    THttpTrustedProxies FTrustedProxies;
    int FDBPoolSize = 0;
    int FDBPoolWaitMs = 0;
    int FDBConnectTimeout = 0;
    int FDBReadTimeout = 0;
    int FDBWriteTimeout = 0;
    std::string FDBTls;
    std::string FDBTlsCa;
    std::string FHttpListenAddress;
    std::string FLogFormat;
    std::string FHttpCorsAllowedOrigins;
    int FHttpCorsMaxAge = 0;
    bool FHttpMetricsEnabled = true;
    std::string FHttpStaticCacheControl;
    std::string FHttpTlsCertificate;
    std::string FHttpTlsKey;
    std::string FHttpStrictTransportSecurity;
    int FHttpRedirectPort = 0;
    bool FRefreshTokens = false;
    bool FSessions = false;
    int FSessionMaxDays = DEFAULT_SESSION_MAX_DAYS;
    int FSessionIdleMinutes = 0;
    int FSessionsPerUser = DEFAULT_SESSIONS_PER_USER;
    int FRefreshReuseGraceSeconds = 10;
    int FAccessTokenMinutes = DEFAULT_ACCESS_TOKEN_MINUTES;
    int FPasswordHashMemoryMiB = 0;
    int FPasswordHashQueueMs = DEFAULT_PASSWORD_HASH_QUEUE_MS;
    std::string FAccessLog;
    std::string FTokenAlgorithm = "HS256";
    std::string FTokenKeyFolder = "keys";
    int FKeyPublishAheadMinutes = DEFAULT_KEY_PUBLISH_AHEAD_MINUTES;
    std::string FTokenIssuer;
    std::string FTokenAudience;
};
