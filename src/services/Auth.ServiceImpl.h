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

private:
    // [Settings] webClientVersion, read from the settings file at every call ("" when missing).
    std::string GetWebClientVersion();

    std::unique_ptr<TAuthDatabase> AuthDb;
};

// Registers IAuthService with TAuthService for the model AUTH_MODEL; call it before the
// authentication server starts. Calling it again changes nothing.
void RegisterAuthService();

// How long a token from Login is valid, in seconds: 1440 minutes, added in UTC.
inline constexpr long long TOKEN_LIFETIME_SECONDS = 1440 * 60;
