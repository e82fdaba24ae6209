#pragma once

#include <memory>
#include <string>

#include "server/Server.Contracts.h"

// The model that the authentication server serves.
inline constexpr const char* AUTH_MODEL = "Auth";

// The authentication service (route "AuthService"): a login that answers a signed token, the
// web client's version check, and the sign-out that takes a token back. One implementation object serves one
// request.
class IAuthService {
public:
    virtual ~IAuthService() = default;
    // POST. password is the hash that the client computed from the user's password; answers the
    // compact token.
    virtual std::string Login(const std::string& username, const std::string& password,
                              const std::string& clientVersion) = 0;
    // POST. Answers {"webClientVersion": ...} and, when the versions differ, "error".
    virtual std::shared_ptr<TJSONObject> VerifyVersion(const std::string& clientVersion) = 0;
    // POST with "Authorization: Bearer <token>". Takes the token back: every instance refuses it
    // from then on until its exp. Answers 204; a missing or invalid token 401.
    virtual void Logout() = 0;
    // POST with the refresh-token cookie ([Security] RefreshTokens on; else 403): answers a new
    // access token as Login does and sets a new refresh token of the same family; a refresh token
    // used twice takes back its family (401).
    virtual std::string Refresh() = 0;

    // The second factor (Auth.SecondFactorService.cpp). POST: the challenge a Login with the right
    // password answered for a user with a second factor, and a six-digit code or a recovery code;
    // answers the token as Login does.
    virtual std::string LoginSecondFactor(const std::string& challenge, const std::string& code) = 0;
    // POST with a bearer token: a new secret for the signed-in user, as an otpauth:// URI and an SVG
    // QR code; nothing changes until TotpConfirm.
    virtual std::shared_ptr<TJSONObject> TotpBegin() = 0;
    // POST with a bearer token: the first valid code of the secret begun switches the second factor
    // on; answers the recovery codes, shown this once.
    virtual std::shared_ptr<TJSONObject> TotpConfirm(const std::string& code) = 0;
    // POST with a bearer token and a valid code (or recovery code): switches it off.
    virtual void TotpDisable(const std::string& code) = 0;
    // GET with a bearer token: whether the signed-in user has a second factor on.
    virtual std::shared_ptr<TJSONObject> TotpStatus() = 0;

    // The sessions of the signed-in user ([Security] Sessions on; else 403), Auth.SessionService.cpp.
    // GET with a bearer token: the sessions not ended, the caller's own marked current.
    virtual std::shared_ptr<TJSONObject> Sessions() = 0;
    // POST with a bearer token: ends one of the caller's sessions (404 for any other id).
    virtual void EndSession(const std::string& sessionId) = 0;
    // POST with a bearer token: ends every session of the caller, but the current one when
    // keepCurrent is "true"; answers how many ended.
    virtual std::shared_ptr<TJSONObject> LogoutAll(const std::string& keepCurrent) = 0;
};
