/*
 * Checks the bearer token of an HTTP request before the rest of the chain runs. A token that
 * verifies and passes the claims check becomes the context's user; a refused one either ends the
 * request with a 401 or, when invalid tokens are ignored, leaves it anonymous. Only then is the
 * anonymous-access rule applied, with a callback having the last word. OPTIONS requests skip all
 * of this.
 */
#include "platform/jwt/Jwt.Middleware.h"

#include "platform/http/Http.Failure.h"
#include "platform/os/Os.Text.h"

#include <optional>

namespace {

constexpr std::string_view BEARER_PREFIX = "Bearer ";

void AnswerUnauthorized(THttpResponse& response, bool head, const std::string& message) {
    THttpFailure refusal;
    refusal.Message = message;
    WriteFailureAnswer(response, FailureAnswer(refusal, THttpFailureForm::Unauthorized, head));
}

} // namespace

// The result points into the caller's string, which must outlive it. "bearer abc" gives "abc"; a
// header of just the scheme and its blank gives an empty token, which still goes on to
// verification.
std::optional<std::string_view> BearerToken(const std::optional<std::string>& authorization) {
    if (!authorization || authorization->size() < BEARER_PREFIX.size() ||
        !SameText(std::string_view(*authorization).substr(0, BEARER_PREFIX.size()), BEARER_PREFIX))
        return std::nullopt;
    return std::string_view(*authorization).substr(BEARER_PREFIX.size());
}

TJwtMiddleware::TJwtMiddleware(TJwtSettings settings) : FSettings(std::move(settings)) {
    if (FSettings.OnGetSecret) FSettings.OnGetSecret(*this, FSecret);
    if (FSecret.empty() && !FSettings.OnGetSecretEx)
        throw Exception(
            "TJwtMiddleware: Secret not specified. Use OnGetSecretEx event to properly provide the JWT "
            "secret.");
}

void TJwtMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    if (context.Request.Method == "OPTIONS") {
        next(context);
        return;
    }
    context.Response.AddHeaderHook([](THttpResponse& response) {
        if (response.StatusCode() == 401 && !response.Headers().Has("www-authenticate"))
            response.Headers().Set("www-authenticate", "Bearer");
    });

    std::optional<std::string> failure;
    const auto authorization = context.Request.Headers.Get("authorization");
    if (const auto bearer = BearerToken(authorization)) {
        const std::string_view token = *bearer;
        std::string secret;
        if (!FSettings.Verify) {
            secret = FSecret;
            if (FSettings.OnGetSecretEx) FSettings.OnGetSecretEx(*this, context, secret);
        }
        // Only a refusal of the token is answered here; any other failure escapes the chain.
        try {
            context.User = FSettings.Verify ? FSettings.Verify(token, JwtNow(), FSettings.Validation)
                                            : JwtVerify(token, secret, JwtNow(), FSettings.Validation);
            if (FSettings.OnCheckClaims)
                if (auto refusal = FSettings.OnCheckClaims(*context.User)) throw EJwtInvalid(*refusal);
        } catch (const EJwtInvalid& e) {
            // The claims are already in place when OnCheckClaims refuses them; without the reset
            // an ignored token would leave its user behind.
            context.User.reset();
            if (!FSettings.IgnoreInvalidJwt) failure = e.Message();
        }
    }
    bool head = context.Request.Method == "HEAD";
    if (failure) {
        AnswerUnauthorized(context.Response, head, *failure);
        return;
    }

    bool forbid = FSettings.ForbidAnonymousAccess && !context.User;
    if (FSettings.OnForbidRequest) FSettings.OnForbidRequest(*this, context, forbid);
    if (forbid) {
        AnswerUnauthorized(context.Response, head, "Unauthorized");
        return;
    }
    // Called outside the try, so an EJwtInvalid raised further down the chain is not taken for a
    // refusal of this token.
    next(context);
}
