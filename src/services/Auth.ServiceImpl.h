#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/Common.LiveSettings.h"
#include "data/Auth.Database.h"
#include "data/Data.Settings.h"
#include "platform/http/Http.TrustedProxies.h"
#include "platform/jwt/Jwt.KeySet.h"
#include "platform/os/Os.Snapshot.h"
#include "services/Auth.LoginThrottle.h"
#include "services/Auth.RefreshTokens.h"
#include "services/Auth.SecretSeal.h"
#include "services/Auth.Service.h"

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

// The authentication service for one request: it owns a TAuthDatabase (and with it one database
// connection) from AfterConstruction to BeforeDestruction.
class TAuthService : public TInterfacedObject, public IAuthService {
public:
    explicit TAuthService(std::shared_ptr<const TAuthServiceSettings> settings);

    void AfterConstruction() override;
    void BeforeDestruction() override;

    std::string Login(const std::string& username, const std::string& password,
                      const std::string& clientVersion) override;
    std::shared_ptr<TJSONObject> VerifyVersion(const std::string& clientVersion) override;
    void Logout() override;
    std::string Refresh() override;
    std::string LoginSecondFactor(const std::string& challenge, const std::string& code) override;
    std::shared_ptr<TJSONObject> TotpBegin() override;
    std::shared_ptr<TJSONObject> TotpConfirm(const std::string& code) override;
    void TotpDisable(const std::string& code) override;
    std::shared_ptr<TJSONObject> TotpStatus() override;
    std::shared_ptr<TJSONObject> Sessions() override;
    void EndSession(const std::string& sessionId) override;
    std::shared_ptr<TJSONObject> LogoutAll(const std::string& keepCurrent) override;

private:
    // The second step Login asks of a user with a second factor: raises the 401 that carries a new
    // challenge (or, without a key to open the user's secret, the database failure's 500).
    [[noreturn]] void RequireSecondFactor(long long userId, const std::string& userName,
                                          const std::string& clientVersion);
    // The signed-in user of a bearer-token call: its user_id and user_name, refused (401) for a
    // missing, invalid or taken-back token.
    struct TBearerUser {
        long long UserId = 0;
        std::string UserName;
        bool SecondFactor = false;
        std::string SessionId; // its sid, "" for a token of no session
    };
    TBearerUser BearerUser();
    // A signed access token of a user, never issued before the user's tokensValidAfter; with a
    // session id, it carries it as sid.
    TIssuedAccess SignAccessToken(long long userId, const std::string& userName,
                                  const std::string& clientVersion, int64_t tokensValidAfter,
                                  const std::string& sessionId = "");
    // Counts a Logout or Refresh under the account (name) and the client address; refuses it with
    // 429 past the limits. The count stays once the attempt is marked failed.
    TLoginThrottle::TAttempt CountTokenCall(const std::string& name);
    // Login's answer for a user it signs in: the access token and, with refresh tokens on, the
    // refresh token of a new family in its cookie; with sessions on, in a new session.
    std::string IssueLoginTokens(long long userId, const std::string& userName,
                                 const std::string& clientVersion, int64_t tokensValidAfter);
    // [Settings] webClientVersion, read anew at every call ("" when missing).
    std::string GetWebClientVersion();

    std::shared_ptr<const TAuthServiceSettings> FSettings;
    std::unique_ptr<TAuthDatabase> AuthDb;
    // When the request reached the service: a sign-out answers within the database's connect
    // timeout from here.
    std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
};

// Registers IAuthService with TAuthService for the model AUTH_MODEL, its objects and its Login
// admission reading these settings; call it before the authentication server starts. Calling it
// again replaces the settings for servers started afterwards.
void RegisterAuthService(TAuthServiceSettings settings);
