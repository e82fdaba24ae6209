#include "services/Auth.ServiceImpl.h"

#include <algorithm>
#include <chrono>

#include "common/Common.Logging.h"
#include "data/Data.Sessions.h"
#include "data/Data.TokenRevocations.h"
#include "data/uLibrary.h"
#include "platform/http/Http.TrustedProxies.h"
#include "platform/json/Json.Writer.h"
#include "platform/jwt/Jwt.Middleware.h"
#include "platform/jwt/Jwt.Token.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"
#include "server/Metrics.Registry.h"
#include "server/Server.Errors.h"
#include "server/Server.OperationContext.h"
#include "services/Auth.LoginThrottle.h"
#include "services/Auth.PasswordHash.h"
#include "services/Auth.RecordPresence.h"
#include "services/Auth.RefreshTokens.h"
#include "services/Auth.SecondFactorService.h"

std::string RequestClientAddress(TOperationContext* context, const TAuthServiceSettings& settings) {
    if (!context) return "";
    const THttpRequest& request = context->Request();
    return settings.TrustedProxies.ClientAddress(request.RemoteIp, ForwardedFor(request.Headers));
}

void LoginsThrottled(int wait) {
    EHttpException refusal(429, TOO_MANY_LOGINS, "TooManyRequests");
    refusal.AddHeader("Retry-After", std::to_string(wait));
    throw refusal;
}

namespace {

const std::string SIGN_OUT_PENDING =
    "Signed out on this instance; the other instances follow once the database takes the sign-out";

// The key under which an account's Logout and Refresh calls count.
std::string UserKey(long long userId) {
    return "#" + std::to_string(userId);
}

[[noreturn]] void TokenCallsThrottled(int wait) {
    EHttpException refusal(429, TOO_MANY_TOKEN_CALLS, "TooManyRequests");
    refusal.AddHeader("Retry-After", std::to_string(wait));
    throw refusal;
}

// The keys in force, or a failure when the service was given none.
const TJwtKeySet& TokenKeys(const TAuthServiceSettings& settings) {
    if (!settings.TokenKeys) throw Exception("The server configuration has not been loaded");
    return settings.TokenKeys->Read();
}

// A login whose password hash found no slot in time: the attempt is taken back (it had no verdict),
// and the client is told when to come again.
[[noreturn]] void HashesBusy() {
    Logger().Log(2, "Login Error: " + HASHES_BUSY);
    EHttpException refusal(503, HASHES_BUSY, "ServiceUnavailable");
    refusal.AddHeader("Retry-After",
                      std::to_string(std::max<long long>(1, (PasswordHashQueueWait().count() + 999) / 1000)));
    throw refusal;
}

[[noreturn]] void RefuseLogin(TLoginThrottle::TAttempt& attempt) {
    attempt.Failed();
    Logger().Log(2, "Login Error: " + INVALID_LOGIN);
    throw EHttpUnauthorized(INVALID_LOGIN);
}

} // namespace

void AdmitTokenCall(TOperationContext& context, const TAuthServiceSettings& settings) {
    TLoginThrottle::TLimits limits{0, settings.TokenCallLimits.PerAddress};
    if (const int wait = TokenCallThrottle().Check("", RequestClientAddress(&context, settings), limits);
        wait > 0)
        TokenCallsThrottled(wait);
}

void AdmitLogin(const TServiceArguments& args, TOperationContext& context,
                const TAuthServiceSettings& settings) {
    if (const int wait = LoginThrottle().Check(args.at(0), RequestClientAddress(&context, settings),
                                               settings.ThrottleLimits);
        wait > 0)
        LoginsThrottled(wait);
}

TAuthService::TAuthService(std::shared_ptr<const TAuthServiceSettings> settings)
    : FSettings(std::move(settings)) {}

void TAuthService::AfterConstruction() {
    TInterfacedObject::AfterConstruction();
    try {
        AuthDb = std::make_unique<TAuthDatabase>(FSettings->Database);
    } catch (const std::exception& e) {
        Logger().Log(1, std::string("Error creating AuthDb: ") + e.what());
        throw EHttpException(500, "Unable to create Auth database.");
    }
    Logger().Log(5, "TAuthService.AfterConstruction - AuthDb created");
}

void TAuthService::BeforeDestruction() {
    AuthDb.reset();
    TInterfacedObject::BeforeDestruction();
    Logger().Log(5, "TAuthService.BeforeDestruction - AuthDb freed");
}

std::string TAuthService::Login(const std::string& username, const std::string& password,
                                const std::string& clientVersion) {
    Logger().Log(3, "AuthService.Login - User: \"" + EscapeControlChars(username) + "\"");
    // Counted before the password is checked, so that guesses sent at once cannot pass the limit
    // together; taken back if the login ends without a verdict on the password.
    auto attempt = LoginThrottle().Begin(username, RequestClientAddress(OperationContext(), *FSettings),
                                         FSettings->ThrottleLimits);
    if (attempt.RetryAfter() > 0) LoginsThrottled(attempt.RetryAfter());
    // The row and the user's state in one round trip; the state counts only once the password matched.
    std::optional<TLoginUser> user;
    try {
        user = AuthDb->LookUpLoginUser(username);
    } catch (const std::exception& e) {
        Logger().Log(1, std::string("Login failed due to database error: ") + e.what());
        throw EHttpException(500, "Login failed: Unable to connect to the database.");
    }
    try {
        if (!user) {
            if (TableHoldsRecords(*AuthDb, FSettings->Database)) VerifyAgainstDummyRecord(password);
            RefuseLogin(attempt);
        }
        // From here on the attempt counts under the account the database matched, however the name
        // was spelled.
        if (const int wait = attempt.MoveTo(user->Name); wait > 0) LoginsThrottled(wait);
        // The Argon2id verification runs here, on the worker serving the call, in a hashing slot.
        if (IsPasswordRecord(user->Password)) MarkRecordsSeen(FSettings->Database);
        const TPasswordCheck check = CheckStoredPassword(password, user->Password);
        if (!check.Problem.empty())
            // The operator's cue: this row can never log in until its password is set anew. The
            // client gets the answer of a wrong password, so a refusal tells it nothing about the row.
            Logger().Log(2, "Login Error: the stored password of user \"" + EscapeControlChars(user->Name) +
                                "\" (user_id " + std::to_string(user->Id) +
                                ") is unusable: " + check.Problem);
        if (!check.Matches) RefuseLogin(attempt);
    } catch (const EPasswordHashBusy&) {
        HashesBusy();
    }
    // A disabled account is refused only now, after the same work as a wrong password, so that
    // neither the answer nor its time tells the two apart.
    if (user->State.Disabled) RefuseLogin(attempt);
    // The right password of a user with a second factor: the attempt is neither a failure nor a
    // success (it is taken back); the codes that follow count.
    if (user->State.SecondFactor) RequireSecondFactor(user->Id, user->Name, clientVersion);
    attempt.Succeeded();
    return IssueLoginTokens(user->Id, user->Name, clientVersion, user->State.TokensValidAfter);
}

std::string TAuthService::IssueLoginTokens(long long userId, const std::string& userName,
                                           const std::string& clientVersion, int64_t tokensValidAfter) {
    auto* context = OperationContext();
    TNewSession session;
    if (context && FSettings->Sessions) {
        session = {NewUuidV4(), userId, RequestClientAddress(context, *FSettings),
                   context->Request().Headers.Get("user-agent").value_or(""),
                   FSettings->RefreshTokens ? NewUuidV4() : ""};
        try {
            if (const int ended = OpenSession(AuthDb->Connection, session, FSettings->SessionsPerUser,
                                              FSettings->AccessTokenSeconds))
                Metrics().CountSessionEvent(TSessionEvent::EndedByLimit, ended);
        } catch (const EDatabaseError& e) {
            Logger().Log(1, std::string("Session not stored due to database error: ") + e.what());
            throw EHttpException(500, "Login failed: Unable to connect to the database.");
        }
    }
    const TIssuedAccess access =
        SignAccessToken(userId, userName, clientVersion, tokensValidAfter, session.Id);
    if (context && FSettings->RefreshTokens) {
        try {
            IssueRefreshToken(AuthDb->Connection, context->Request(), context->Response(),
                              FSettings->TrustedProxies, {userId, session.Family, clientVersion}, access);
        } catch (const EDatabaseError& e) {
            Logger().Log(1, std::string("Refresh token not stored due to database error: ") + e.what());
            throw EHttpException(500, "Login failed: Unable to connect to the database.");
        }
    }
    return access.Token;
}

TIssuedAccess TAuthService::SignAccessToken(long long userId, const std::string& userName,
                                            const std::string& clientVersion, int64_t tokensValidAfter,
                                            const std::string& sessionId) {
    const std::string webClientVersion = GetWebClientVersion();
    TJSONObject claims;
    const std::string jti = NewUuidV4();
    claims["jti"] = jti;
    // Tokens issued before a user's change are refused; one issued in the second of the change
    // counts from the next second, so that it is not taken for one of those.
    const int64_t now = std::max<int64_t>(JwtNow(), tokensValidAfter);
    const int64_t exp = now + FSettings->AccessTokenSeconds;
    claims["iat"] = now;
    claims["exp"] = exp;
    claims["user_id"] = userId;
    claims["user_name"] = userName;
    claims["client_version"] = clientVersion;
    claims["server_version"] = webClientVersion;
    if (!sessionId.empty()) claims["sid"] = sessionId;
    // Only when asked for, so that tokens stay as they were by default.
    if (!FSettings->Issuer.empty() || !FSettings->Audience.empty()) {
        if (!FSettings->Issuer.empty()) claims["iss"] = FSettings->Issuer;
        claims["sub"] = std::to_string(userId);
        if (!FSettings->Audience.empty()) claims["aud"] = FSettings->Audience;
    }
    return {TokenKeys(*FSettings).Sign(claims), jti, now, exp};
}

TLoginThrottle::TAttempt TAuthService::CountTokenCall(const std::string& name) {
    auto attempt = TokenCallThrottle().Begin(name, RequestClientAddress(OperationContext(), *FSettings),
                                             FSettings->TokenCallLimits);
    if (attempt.RetryAfter() > 0) TokenCallsThrottled(attempt.RetryAfter());
    return attempt;
}

std::string TAuthService::Refresh() {
    auto* context = OperationContext();
    if (!FSettings->RefreshTokens || !context)
        throw EHttpException(403, "Refresh tokens are not enabled", "RefreshTokensOff");
    // Counted under the cookie until the database names its user, then under the user.
    const std::string cookieHash = RefreshCookieHash(context->Request());
    auto call = CountTokenCall(cookieHash.empty() ? RequestClientAddress(context, *FSettings) : cookieHash);
    call.Failed();       // every call counts, whatever its outcome
    std::string expired; // the session that this refresh found past its limits
    try {
        const TIssuedAccess access = RotateRefreshToken(
            AuthDb->Connection, context->Request(), context->Response(), FSettings->TrustedProxies,
            [&](const TRefreshGrant& grant) {
                if (const int wait = call.MoveTo(UserKey(grant.UserId)); wait > 0) TokenCallsThrottled(wait);
                call.Failed();
                TDbQuery user(&AuthDb->Connection);
                user.SetSQL("SELECT user_name FROM users WHERE user_id = :id");
                user.ParamByName("id").Value = grant.UserId;
                user.Open();
                const TUserState state = ReadUserState(AuthDb->Connection, grant.UserId);
                // A user gone, disabled, or changed since the token was made gets no new token.
                if (user.Eof() || state.Disabled || grant.IssuedAt < state.TokensValidAfter)
                    throw EHttpUnauthorized("Invalid refresh token");
                const std::string name = user.Fields()[0]->AsString();
                // A family of a session is refreshed only while the session lasts, and its new
                // token stays in it.
                std::string sessionId;
                if (FSettings->Sessions) {
                    const auto session =
                        UseFamilySession(AuthDb->Connection, grant.Family, FSettings->SessionMaxSeconds,
                                         FSettings->SessionIdleSeconds);
                    if (session && session->Expired) expired = session->Id;
                    if (session && session->Ended) throw EHttpUnauthorized("Invalid refresh token");
                    if (session) sessionId = session->Id;
                }
                Logger().Log(3, "AuthService.Refresh - User: \"" + EscapeControlChars(name) + "\"");
                return SignAccessToken(grant.UserId, name, grant.ClientVersion, state.TokensValidAfter,
                                       sessionId);
            },
            // Only a session's tokens get the grace window: with sessions off a reuse ends the family.
            FSettings->Sessions ? FSettings->RefreshReuseGraceSeconds : 0);
        Metrics().CountTokenEvent(TTokenEvent::Refresh);
        return access.Token;
    } catch (const EHttpUnauthorized&) {
        // The refusal rolled the rotation back: the expired session ends by itself, once.
        if (!expired.empty()) {
            try {
                if (EndExpiredSession(AuthDb->Connection, expired))
                    Metrics().CountSessionEvent(TSessionEvent::Expired);
            } catch (const EDatabaseError& e) {
                Logger().Log(2, std::string("Expired session not marked ended due to database error: ") +
                                    e.what());
            }
        }
        throw;
    } catch (const EDatabaseError& e) {
        Logger().Log(1, std::string("Refresh failed due to database error: ") + e.what());
        throw EHttpException(500, "Refresh failed: Unable to connect to the database.");
    }
}

std::shared_ptr<TJSONObject> TAuthService::VerifyVersion(const std::string& clientVersion) {
    Logger().Log(5, "TAuthService.VerifyVersion(clientVersion: " + EscapeControlChars(clientVersion) + ")");
    auto answer = std::make_shared<TJSONObject>();
    if (auto* context = OperationContext()) context->ManagedObjects.Add(answer);

    const std::string webClientVersion = GetWebClientVersion();
    (*answer)["webClientVersion"] = webClientVersion;
    // So that a page without a token of its own knows a refresh cookie may sign it in.
    if (FSettings->RefreshTokens) (*answer)["refreshTokens"] = "on";
    // So that the page asks for its list of devices only where the server keeps sessions.
    if (FSettings->Sessions) (*answer)["sessions"] = "on";
    if (webClientVersion.empty()) {
        (*answer)["error"] = "webClientVersion is not configured.";
    } else if (clientVersion != webClientVersion) {
        Logger().Log(1, "webApp version mismatch client ver: " + EscapeControlChars(clientVersion) +
                            " required ver: " + webClientVersion);
        (*answer)["error"] = "webApp version mismatch\r\n  Client version: " + clientVersion + "\r\n" +
                             "  Server version: " + webClientVersion + "\r\n" +
                             "Please clear cache and reload.";
    }
    return answer;
}

void TAuthService::Logout() {
    auto* context = OperationContext();
    if (!context) throw EHttpUnauthorized("Unauthorized");
    THttpRequest& request = context->Request();
    // The bearer token, when it verifies; an expired one counts only for its user's name, since the
    // token step refuses it anyway.
    std::optional<boost::json::object> claims;
    std::string refusal = "Unauthorized";
    const auto authorization = request.Headers.Get("authorization");
    if (const auto token = BearerToken(authorization); token && !token->empty()) {
        TJwtValidation validation;
        validation.AllowExpiredToken = true;
        try {
            claims = TokenKeys(*FSettings).Verify(*token, JwtNow(), validation);
        } catch (const EJwtInvalid& e) {
            refusal = e.Message();
        }
    }
    TSignOut signOut;
    signOut.RefreshHash = RefreshCookieHash(request);
    std::string userName;
    if (claims) {
        const auto* jti = claims->if_contains("jti");
        const auto* exp = claims->if_contains("exp");
        const auto* iat = claims->if_contains("iat");
        const auto* user = claims->if_contains("user_id");
        const auto* name = claims->if_contains("user_name");
        if (name && name->is_string()) userName = std::string(name->get_string());
        signOut.UserId = user && user->is_int64() ? user->get_int64() : 0;
        if (exp && exp->is_int64() && exp->get_int64() >= JwtNow() && jti && jti->is_string()) {
            signOut.Jti = std::string(jti->get_string());
            signOut.ExpiresAt = exp->get_int64();
            signOut.IssuedAt = iat && iat->is_int64() ? iat->get_int64() : 0;
        } else if (!exp || !exp->is_int64() || !jti || !jti->is_string()) {
            claims.reset();
            refusal = "The token names no jti and exp to take back";
        }
    }
    // Nothing to end: no token that verifies and no refresh cookie.
    if (!claims && signOut.RefreshHash.empty()) throw EHttpUnauthorized(refusal);
    CountTokenCall(claims ? UserKey(signOut.UserId) : signOut.RefreshHash).Failed();
    Logger().Log(3, "AuthService.Logout - User: \"" + EscapeControlChars(userName) + "\"");
    if (!signOut.RefreshHash.empty())
        ClearRefreshCookie(request, context->Response(), FSettings->TrustedProxies);
    // An expired token without a cookie: nothing is left to take back.
    if (signOut.Jti.empty() && signOut.RefreshHash.empty()) return;

    // Refused here at once; the database takes it through the revocation list's queue, waited for
    // until the connect timeout has passed since the request came in.
    const int timeout = FSettings->Database.ConnectTimeout > 0 ? FSettings->Database.ConnectTimeout : 15;
    const auto deadline = FStarted + std::chrono::seconds(timeout);
    bool listRuns = false;
    const std::optional<bool> taken = SignOutThroughList(signOut, deadline, listRuns);
    if (!listRuns) {
        // No list in this process: written here, as the only way.
        try {
            for (const auto& access : StoreSignOut(AuthDb->Connection, signOut))
                NoteRevokedToken(access);
        } catch (const std::exception& e) {
            Logger().Log(1, std::string("Logout failed due to database error: ") + e.what());
            throw EHttpException(500, "Logout failed: Unable to connect to the database.");
        }
    } else if (!taken) {
        Logger().Log(1, "Logout refused: too many sign-outs wait for the database");
        throw EHttpException(503, "Logout failed: too many sign-outs wait for the database.");
    }
    Metrics().CountTokenEvent(TTokenEvent::SignOut);
    if (listRuns && !*taken) {
        Logger().Log(1, "Logout pending: the database did not take the sign-out in time; it is kept in the "
                        "state folder until it does");
        context->Response().SetStatusCode(202);
        context->Response().SetContent(
            JsonWrite(boost::json::object{{"status", "pending"}, {"message", SIGN_OUT_PENDING}},
                      {.Indent = 4}),
            "application/json");
    }
}

std::string TAuthService::GetWebClientVersion() {
    return FSettings->Live ? FSettings->Live->WebClientVersion() : "";
}
