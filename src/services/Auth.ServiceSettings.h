#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Common.LiveSettings.h"
#include "data/Data.Settings.h"
#include "platform/http/Http.TrustedProxies.h"
#include "platform/jwt/Jwt.KeySet.h"
#include "platform/os/Os.Snapshot.h"
#include "services/Auth.LoginThrottle.h"
#include "services/Auth.SecretSeal.h"

class TIniEntries;

// How long a token from Login is valid, in seconds, unless [Security] AccessTokenMinutes says
// otherwise: 1440 minutes, added in UTC.
inline constexpr long long TOKEN_LIFETIME_SECONDS = 1440 * 60;

// What the authentication service takes from the settings and the server configuration, handed to
// RegisterAuthService at every start: every service object of that start reads the same values.
struct TAuthServiceSettings {
    // [Database]: the connection of each request's database module.
    TDatabaseSettings Database;
    // [Security] AccessTokenMinutes, in seconds: the lifetime of a token from Login or Refresh.
    int64_t AccessTokenSeconds = TOKEN_LIFETIME_SECONDS;
    // [Security] LoginFailuresPerMinute and LoginFailuresPerAddressPerMinute.
    TLoginThrottle::TLimits ThrottleLimits;
    // [Security] TokenCallsPerMinute and TokenCallsPerAddressPerMinute: Logout and Refresh.
    TLoginThrottle::TLimits TokenCallLimits{30, 300};
    // [Security] TrustedProxies: the peers whose X-Forwarded-For names Login's client address and
    // whose X-Forwarded-Proto says a refresh cookie travels over https. None by default.
    THttpTrustedProxies TrustedProxies;
    // [Security] RefreshTokens.
    bool RefreshTokens = false;
    // [Security] Sessions: Login opens a session and its tokens carry its sid.
    bool Sessions = false;
    // [Security] SessionMaxDays and SessionIdleMinutes, in seconds (0: no idle limit): past them a
    // session's refresh is refused.
    int64_t SessionMaxSeconds = 30LL * 86400;
    int64_t SessionIdleSeconds = 0;
    // [Security] SessionsPerUser.
    int SessionsPerUser = 100;
    // [Security] RefreshReuseGraceSeconds, applied only with Sessions on.
    int64_t RefreshReuseGraceSeconds = 10;
    // The keys in force, the configuration's cell that SIGHUP replaces: the current secret signs,
    // every key verifies. None: Login and Logout fail.
    std::shared_ptr<const TSnapshotCell<TJwtKeySet>> TokenKeys;
    // [Security] TokenIssuer and TokenAudience: when either is set, tokens also carry "iss", "sub"
    // (the user id as a string) and "aud"; empty ones are left out.
    std::string Issuer;
    std::string Audience;
    // webClientVersion, read anew on every call; none: no version is configured.
    std::shared_ptr<const ILiveSettings> Live;
    // The configuration's totpEncryptionKey (and earlier keys): they seal and open the users'
    // second-factor secrets. None: a user with a second factor cannot sign in.
    TSealKeys TotpKeys;
};

// The service's settings from a settings snapshot, the configuration's key cell and the reader of
// the live settings.
TAuthServiceSettings AuthServiceSettingsOf(const TIniEntries& settings,
                                           std::shared_ptr<const TSnapshotCell<TJwtKeySet>> tokenKeys,
                                           std::shared_ptr<const ILiveSettings> live);
