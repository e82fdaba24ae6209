#pragma once

#include <memory>
#include <string>

#include "data/Auth.Database.h"
#include "services/Auth.Service.h"

// The authentication service for one request: it owns a TAuthDatabase (and with it one database
// connection) from AfterConstruction to BeforeDestruction.
class TAuthService : public TInterfacedObject, public IAuthService {
public:
    void AfterConstruction() override;
    void BeforeDestruction() override;

    std::string Login(const std::string& username, const std::string& password,
                      const std::string& clientVersion) override;
    std::shared_ptr<TJSONObject> VerifyVersion(const std::string& clientVersion) override;
    void Logout() override;
    std::string Refresh() override;

private:
    // The access token of a user (and, with refresh tokens on, a refresh token of the family, a
    // new one when empty, in its cookie).
    std::string IssueTokens(long long userId, const std::string& userName, const std::string& clientVersion,
                            int64_t tokensValidAfter, const std::string& family);
    // [Settings] webClientVersion, read from the settings file at every call ("" when missing).
    std::string GetWebClientVersion();

    std::unique_ptr<TAuthDatabase> AuthDb;
};

// Registers IAuthService with TAuthService for the model AUTH_MODEL; call it before the
// authentication server starts. Calling it again changes nothing.
void RegisterAuthService();

// How long a token from Login is valid, in seconds, unless [Security] AccessTokenMinutes says
// otherwise: 1440 minutes, added in UTC.
inline constexpr long long TOKEN_LIFETIME_SECONDS = 1440 * 60;
