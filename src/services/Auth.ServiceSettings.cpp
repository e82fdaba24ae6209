#include "services/Auth.ServiceSettings.h"

#include "common/Common.IniEntries.h"

TAuthServiceSettings AuthServiceSettingsOf(const TIniEntries& settings,
                                           std::shared_ptr<const TSnapshotCell<TJwtKeySet>> tokenKeys,
                                           std::shared_ptr<const ILiveSettings> live) {
    TAuthServiceSettings service;
    service.Database = DatabaseSettingsOf(settings);
    service.AccessTokenSeconds = static_cast<int64_t>(settings.accessTokenMinutes()) * 60;
    // A login that finds its account or address at the limit only through logins still in progress
    // waits up to this long for their verdicts, so that many right logins at once (a service
    // account, a crowd behind one proxy) are not refused for failures that never happened.
    service.ThrottleLimits = {settings.loginFailuresPerMinute(), settings.loginFailuresPerAddressPerMinute(),
                              std::chrono::seconds(5)};
    service.TokenCallLimits = {settings.tokenCallsPerMinute(), settings.tokenCallsPerAddressPerMinute()};
    service.TrustedProxies = settings.trustedProxies();
    service.RefreshTokens = settings.refreshTokens();
    service.Sessions = settings.sessions();
    service.SessionMaxSeconds = static_cast<int64_t>(settings.sessionMaxDays()) * 86400;
    service.SessionIdleSeconds = static_cast<int64_t>(settings.sessionIdleMinutes()) * 60;
    service.SessionsPerUser = settings.sessionsPerUser();
    service.RefreshReuseGraceSeconds = settings.refreshReuseGraceSeconds();
    service.TokenKeys = std::move(tokenKeys);
    service.Issuer = settings.tokenIssuer();
    service.Audience = settings.tokenAudience();
    service.Live = std::move(live);
    return service;
}
