#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/Http.Middleware.h"
#include "platform/jwt/Jwt.Token.h"

class TJwtMiddleware;

// The token of an Authorization header "Bearer <token>" (the word in any case; the token may be
// empty); nullopt for a missing header or another scheme.
std::optional<std::string_view> BearerToken(const std::optional<std::string>& authorization);

// The settings of the token step; the defaults are those the API server runs with.
struct TJwtSettings {
    // A request without a verified token is refused unless OnForbidRequest lifts the refusal.
    bool ForbidAnonymousAccess = true;
    // A token that fails verification counts as no token instead of being refused at once.
    bool IgnoreInvalidJwt = false;
    // Expiry, clock skew, required claims, audiences, issuers and the key-length test.
    TJwtValidation Validation;
    // Supplies the secret once, when the step is created.
    std::function<void(const TJwtMiddleware& sender, std::string& secret)> OnGetSecret;
    // Supplies the secret per request instead; when set, it is asked for every token.
    std::function<void(const TJwtMiddleware& sender, THttpContext& context, std::string& secret)>
        OnGetSecretEx;
    // Called for every request that carries no failed token; Forbid comes in true exactly when the
    // request has no verified user and anonymous access is forbidden, and the request is refused
    // when it goes out true.
    std::function<void(const TJwtMiddleware& sender, THttpContext& context, bool& forbid)> OnForbidRequest;
    // Verifies a token in place of JwtVerify with the secret (for keys that change while the step
    // serves, or more than one key); raises EJwtInvalid with the refusal.
    std::function<boost::json::object(std::string_view token, int64_t now, const TJwtValidation& validation)>
        Verify;
    // Looks at the claims of a token that passed verification; a message it answers refuses the
    // token as a failed verification is refused (401 with that message).
    std::function<std::optional<std::string>(const boost::json::object& claims)> OnCheckClaims;
};

// The token step: admits a request with a valid "Authorization: Bearer <token>" header and makes
// the token's claims the request's user; refuses a failed token with 401 and its message, and an
// anonymous request with 401 "Unauthorized" unless the refusal is lifted. Every 401 answer gets
// "www-authenticate: Bearer". The instance holds only its settings and the secret bytes.
class TJwtMiddleware : public IHttpServerMiddleware {
public:
    // Reads the secret through OnGetSecret; raises Exception when there is none and no
    // OnGetSecretEx to ask per request (also with Verify set).
    explicit TJwtMiddleware(TJwtSettings settings);

    void ProcessRequest(THttpContext& context, const THttpNext& next) override;

    const TJwtSettings& Settings() const { return FSettings; }

private:
    TJwtSettings FSettings;
    std::string FSecret;
};
