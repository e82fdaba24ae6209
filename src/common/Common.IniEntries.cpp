/*
 * Fills the settings snapshot in a single pass, with one read per setting, so a missing file
 * simply yields the defaults given here. Numbers are kept as read, raised to 0, or replaced and
 * capped, depending on what 0 and negative values mean for that setting. Section names, key names
 * and defaults need to agree with the table behind SettingsFileProblems, whose messages name the
 * default in use.
 */
#include "common/Common.IniEntries.h"

#include <algorithm>

TIniEntries::TIniEntries(const std::string& path) {
    TIniFile ini(path);
    FConsoleLogLevel = ini.ReadInteger("Settings", "ConsoleLogLevel", 3);
    FFileLogLevel = ini.ReadInteger("Settings", "FileLogLevel", 3);
    FLogFileNum = ini.ReadInteger("Settings", "LogFileNum", 0);
    FDBServer = ini.ReadString("Database", "Server", "localhost");
    FDBPort = ini.ReadInteger("Database", "Port", 0);
    FDBDatabase = ini.ReadString("Database", "Database", "quorndb");
    FDBUsername = ini.ReadString("Database", "Username", "qmxuser");
    // ReadString drops blanks around a value but keeps those inside quotes, so a password that
    // begins or ends with a blank has to be quoted in the file.
    FDBPassword = ini.ReadString("Database", "Password", "");
    // Negative numbers become 0, the value that means not set.
    FHttpMaxConcurrentCalls = std::max(0, ini.ReadInteger("Http", "MaxConcurrentCalls", 0));
    FEnforceClientVersion = ReadSwitch(ini, "Settings", "EnforceClientVersion", false);
    FHttpMaxConnectionsPerAddress = std::max(0, ini.ReadInteger("Http", "MaxConnectionsPerAddress", 0));
    // The four limits per minute keep their sign, since 0 or less switches a limit off.
    FLoginFailuresPerMinute = ini.ReadInteger("Security", "LoginFailuresPerMinute", 10);
    FLoginFailuresPerAddressPerMinute = ini.ReadInteger("Security", "LoginFailuresPerAddressPerMinute", 100);
    FTokenCallsPerMinute = ini.ReadInteger("Security", "TokenCallsPerMinute", 30);
    FTokenCallsPerAddressPerMinute = ini.ReadInteger("Security", "TokenCallsPerAddressPerMinute", 300);
    FRevocationsRequired = ReadSwitch(ini, "Security", "RevocationsRequired", false);
    FTrustedProxiesText = ini.ReadString("Security", "TrustedProxies", "");
    // Parse works on the text read just above; the text is kept as well, for
    // securityTrustedProxies().
    FTrustedProxies.Parse(FTrustedProxiesText);
    FDBPoolSize = ini.ReadInteger("Database", "PoolSize", 0);
    FDBPoolWaitMs = ini.ReadInteger("Database", "PoolWaitMs", 5000);
    FDBConnectTimeout = ini.ReadInteger("Database", "ConnectTimeout", 15);
    FDBReadTimeout = ini.ReadInteger("Database", "ReadTimeout", 30);
    FDBWriteTimeout = ini.ReadInteger("Database", "WriteTimeout", 30);
    FDBTls = ini.ReadString("Database", "Tls", "off");
    FDBTlsCa = ini.ReadString("Database", "TlsCa", "");
    FHttpListenAddress = ini.ReadString("Http", "ListenAddress", "");
    FHttpIoThreads = std::max(0, ini.ReadInteger("Http", "IoThreads", 0));
    // On by default, so only 0, false, no or off disables it; a misspelt word leaves it on.
    FHttpMetricsEnabled = ReadSwitch(ini, "Http", "MetricsEnabled", true);
    FHttpStaticCacheControl = ini.ReadString("Http", "StaticCacheControl", "");
    FHttpTlsCertificate = ini.ReadString("Http", "TlsCertificate", "");
    FHttpTlsKey = ini.ReadString("Http", "TlsKey", "");
    FHttpStrictTransportSecurity = ini.ReadString("Http", "StrictTransportSecurity", "");
    FHttpRedirectPort = ini.ReadInteger("Http", "HttpRedirectPort", 0);
    FLogFormat = ini.ReadString("Settings", "LogFormat", "text");
    FHttpCorsAllowedOrigins = ini.ReadString("Http", "CorsAllowedOrigins", "*");
    FHttpCorsMaxAge = ini.ReadInteger("Http", "CorsMaxAge", 0);
    FAccessLog = ini.ReadString("Settings", "AccessLog", "");
    FRefreshTokens = ReadSwitch(ini, "Security", "RefreshTokens", false);
    FSessions = ReadSwitch(ini, "Security", "Sessions", false);
    const int maxDays = ini.ReadInteger("Security", "SessionMaxDays", DEFAULT_SESSION_MAX_DAYS);
    // A plain clamp would turn 0 into the lower bound instead of the default: 0 gives 30, 7 stays
    // 7 and 5000 gives 3660.
    FSessionMaxDays = maxDays > 0 ? std::min(maxDays, MAX_SESSION_MAX_DAYS) : DEFAULT_SESSION_MAX_DAYS;
    FSessionIdleMinutes = std::max(0, ini.ReadInteger("Security", "SessionIdleMinutes", 0));
    const int perUser = ini.ReadInteger("Security", "SessionsPerUser", DEFAULT_SESSIONS_PER_USER);
    FSessionsPerUser = perUser > 0 ? std::min(perUser, MAX_SESSIONS_PER_USER) : DEFAULT_SESSIONS_PER_USER;
    // Here 0 is a setting of its own, so a clamp fits: -5 gives 0 and 90 gives 60, while 10
    // applies when the key is missing or not a number.
    FRefreshReuseGraceSeconds = std::clamp(ini.ReadInteger("Security", "RefreshReuseGraceSeconds", 10), 0,
                                           MAX_REFRESH_REUSE_GRACE_SECONDS);
    const int minutes = ini.ReadInteger("Security", "AccessTokenMinutes", DEFAULT_ACCESS_TOKEN_MINUTES);
    // 0 gives 1440, and 600000 is cut to 366 * 1440 = 527040.
    FAccessTokenMinutes =
        minutes > 0 ? std::min(minutes, MAX_ACCESS_TOKEN_MINUTES) : DEFAULT_ACCESS_TOKEN_MINUTES;
    FPasswordHashMemoryMiB = std::max(0, ini.ReadInteger("Security", "PasswordHashMemoryMiB", 0));
    const int queueMs = ini.ReadInteger("Security", "PasswordHashQueueMs", DEFAULT_PASSWORD_HASH_QUEUE_MS);
    // 0 is kept and only a negative number falls back to 2000; no upper limit is applied.
    FPasswordHashQueueMs = queueMs >= 0 ? queueMs : DEFAULT_PASSWORD_HASH_QUEUE_MS;
    FTokenAlgorithm = ini.ReadString("Security", "TokenAlgorithm", "HS256");
    FTokenKeyFolder = ini.ReadString("Security", "TokenKeyFolder", "keys");
    // ReadString returns its default only when the key is missing. A line "TokenKeyFolder=" yields
    // an empty string, which needs this second fallback.
    if (FTokenKeyFolder.empty()) FTokenKeyFolder = "keys";
    // A negative number becomes 0 here, not the default of 15.
    FKeyPublishAheadMinutes =
        std::max(0, ini.ReadInteger("Security", "KeyPublishAheadMinutes", DEFAULT_KEY_PUBLISH_AHEAD_MINUTES));
    FTokenIssuer = ini.ReadString("Security", "TokenIssuer", "");
    FTokenAudience = ini.ReadString("Security", "TokenAudience", "");
}
