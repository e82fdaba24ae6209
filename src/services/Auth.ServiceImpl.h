#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "data/Auth.Database.h"
#include "server/Server.Contracts.h"
#include "services/Auth.LoginThrottle.h"
#include "services/Auth.RefreshTokens.h"
#include "services/Auth.Service.h"
#include "services/Auth.ServiceSettings.h"

class TOperationContext;

// The texts of the service's refusals, which the operations' documents quote.
inline const std::string INVALID_LOGIN = "Invalid username or password";
inline const std::string TOO_MANY_LOGINS = "Too many failed logins; try again later";
inline const std::string HASHES_BUSY = "Too many logins at once; try again shortly";
inline const std::string TOO_MANY_TOKEN_CALLS = "Too many sign-outs or refreshes; try again later";

// The client address of the request, or "" without one: the connection's peer, or behind a
// trusted proxy the address that proxy forwarded. Logins and second-factor codes count under it.
std::string RequestClientAddress(TOperationContext* context, const TAuthServiceSettings& settings);
// The 429 of too many failed logins (TOO_MANY_LOGINS), telling the client to wait that many seconds.
[[noreturn]] void LoginsThrottled(int wait);

// Refuses a login of a name or from an address with too many recent failures, before any service
// object or database connection exists. The login counts as an attempt only once it starts (see
// Login), where the count and the check are one step.
void AdmitLogin(const TServiceArguments& args, TOperationContext& context,
                const TAuthServiceSettings& settings);
// Refuses a Logout or Refresh from an address past its limit before any service object exists.
void AdmitTokenCall(TOperationContext& context, const TAuthServiceSettings& settings);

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
