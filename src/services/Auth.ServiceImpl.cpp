#include "services/Auth.ServiceImpl.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "common/Common.IniEntries.h"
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
#include "services/Auth.RefreshTokens.h"
#include "services/Auth.SecondFactorService.h"
#include "services/Auth.SessionService.h"

namespace {

const std::string INVALID_LOGIN = "Invalid username or password";
const std::string TOO_MANY_LOGINS = "Too many failed logins; try again later";

const std::string HASHES_BUSY = "Too many logins at once; try again shortly";

// Whether the users table of the database in use holds Argon2id records: then an unknown name is
// verified against the dummy record, so that its refusal takes as long as that of a wrong hash. A
// table of legacy hashes only keeps the fast refusal for both. Once records are seen the answer
// stays yes for the process; a no is asked of the database again at most every few seconds.
class TRecordPresence {
public:
    static constexpr auto RECHECK = std::chrono::seconds(10);

    bool Known(const std::string& database) {
        std::lock_guard lock(FLock);
        return FState[database].Seen;
    }
    void MarkSeen(const std::string& database) {
        std::lock_guard lock(FLock);
        FState[database].Seen = true;
    }
    // True when the caller should ask the database now (and notes that it asks).
    bool DueForCheck(const std::string& database) {
        std::lock_guard lock(FLock);
        auto& state = FState[database];
        const auto now = std::chrono::steady_clock::now();
        if (state.Seen || (state.Asked && now - state.LastAsked < RECHECK)) return false;
        state.Asked = true;
        state.LastAsked = now;
        return true;
    }

private:
    struct TState {
        bool Seen = false;
        bool Asked = false;
        std::chrono::steady_clock::time_point LastAsked;
    };
    std::mutex FLock;
    std::map<std::string, TState> FState;
};

TRecordPresence& RecordPresence() {
    static TRecordPresence presence;
    return presence;
}

// The database in use, as the settings name it.
std::string DatabaseKey(const TDatabaseSettings& settings) {
    return settings.Server + ":" + std::to_string(settings.Port) + "/" + settings.Database;
}

const std::string RECORD_LOOKUP = "SELECT user_id FROM users WHERE user_password LIKE '$argon2id$%' LIMIT 1";

bool TableHoldsRecords(TAuthDatabase& db, const TDatabaseSettings& settings) {
    const std::string database = DatabaseKey(settings);
    if (RecordPresence().Known(database)) return true;
    if (!RecordPresence().DueForCheck(database)) return false;
    try {
        TDbQuery query(&db.Connection);
        DoQuery(query, RECORD_LOOKUP);
        if (query.Eof()) return false;
    } catch (const std::exception& e) {
        Logger().Log(5, std::string("TAuthService.Login - record lookup failed: ") + e.what());
        return false;
    }
    RecordPresence().MarkSeen(database);
    return true;
}

// The client address of the request, or "" without one: the connection's peer, or behind a
// trusted proxy the address that proxy forwarded.
std::string ClientAddress(TOperationContext* context, const TAuthServiceSettings& settings) {
    if (!context) return "";
    const THttpRequest& request = context->Request();
    return settings.TrustedProxies.ClientAddress(request.RemoteIp, ForwardedFor(request.Headers));
}

const std::string TOO_MANY_TOKEN_CALLS = "Too many sign-outs or refreshes; try again later";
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

// Refuses a Logout or Refresh from an address past its limit before any service object exists.
void AdmitTokenCall(TOperationContext& context, const TAuthServiceSettings& settings) {
    TLoginThrottle::TLimits limits{0, settings.TokenCallLimits.PerAddress};
    if (const int wait = TokenCallThrottle().Check("", ClientAddress(&context, settings), limits); wait > 0)
        TokenCallsThrottled(wait);
}

[[noreturn]] void Throttled(int wait) {
    EHttpException refusal(429, TOO_MANY_LOGINS, "TooManyRequests");
    refusal.AddHeader("Retry-After", std::to_string(wait));
    throw refusal;
}

// Refuses a login of a name or from an address with too many recent failures, before any service
// object or database connection exists. The login counts as an attempt only once it starts (see
// Login), where the count and the check are one step.
void AdmitLogin(const TServiceArguments& args, TOperationContext& context,
                const TAuthServiceSettings& settings) {
    if (const int wait =
            LoginThrottle().Check(args.at(0), ClientAddress(&context, settings), settings.ThrottleLimits);
        wait > 0)
        Throttled(wait);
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
    service.RefreshReuseGraceSeconds = settings.refreshReuseGraceSeconds();
    service.TokenKeys = std::move(tokenKeys);
    service.Issuer = settings.tokenIssuer();
    service.Audience = settings.tokenAudience();
    service.Live = std::move(live);
    return service;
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
    auto attempt = LoginThrottle().Begin(username, ClientAddress(OperationContext(), *FSettings),
                                         FSettings->ThrottleLimits);
    if (attempt.RetryAfter() > 0) Throttled(attempt.RetryAfter());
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
        if (const int wait = attempt.MoveTo(user->Name); wait > 0) Throttled(wait);
        // The Argon2id verification runs here, on the worker serving the call, in a hashing slot.
        if (IsPasswordRecord(user->Password)) RecordPresence().MarkSeen(DatabaseKey(FSettings->Database));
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
        session = {NewUuidV4(), userId, ClientAddress(context, *FSettings),
                   context->Request().Headers.Get("user-agent").value_or(""),
                   FSettings->RefreshTokens ? NewUuidV4() : ""};
        try {
            OpenSession(AuthDb->Connection, session, FSettings->SessionMaxSeconds);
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
    auto attempt = TokenCallThrottle().Begin(name, ClientAddress(OperationContext(), *FSettings),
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
    auto call = CountTokenCall(cookieHash.empty() ? ClientAddress(context, *FSettings) : cookieHash);
    call.Failed(); // every call counts, whatever its outcome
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

namespace {

// SHA-256 of "secret" in lower-case hexadecimal: what the web client sends for that password.
const char* const EXAMPLE_HASH = "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b";

// A token of the form Login issues, signed with a secret of the example's own.
std::string ExampleToken() {
    const boost::json::object claims{{"jti", "3f6c1d2e-8b4a-4f1e-9c3d-5a7b9e0f1a2b"},
                                     {"iat", 1767225600},
                                     {"exp", 1767225600 + TOKEN_LIFETIME_SECONDS},
                                     {"user_id", 7},
                                     {"user_name", "ann"},
                                     {"client_version", "1.2.3"},
                                     {"server_version", "1.2.3"}};
    return JwtSign(JwtHeader("HS256"), claims, "an-example-secret-of-32-bytes-or-more");
}

TOperationDoc LoginDoc() {
    TOperationDoc doc;
    doc.Summary = "Log in with a user name and password hash; answers the token";
    doc.Description =
        "Checks the user name and the hash of the password against the users table and answers a signed "
        "token (an HS256 JSON Web Token, valid 24 hours) naming the user and the client and server "
        "versions. The API server accepts a call only with this token, sent as `Authorization: Bearer "
        "<token>`. Send the SHA-256 of the password in hexadecimal, never the password. A user name or "
        "hash that does not match answers 401 with the same message either way; after 10 failures for a "
        "name, or 100 from one address, within a minute, further logins answer 429 until the oldest "
        "failure is a minute old.";
    doc.Parameters = {
        {"username", "The user's name, as stored in the users table.", "ann"},
        {"password",
         "The SHA-256 of the user's password, as 64 hexadecimal digits (what sha256sum and the web client "
         "give, in lower case; upper case is accepted too). Never the password itself.",
         EXAMPLE_HASH},
        {"clientVersion",
         "The version of the calling client (the web client's build); the token carries it as "
         "client_version.",
         "1.2.3"},
    };
    doc.ResultFields = {{"value", "The signed token. Send it to the API server as `Authorization: Bearer "
                                  "<token>`; it expires 24 hours after the login."}};
    doc.ResultExample = boost::json::object{{"value", ExampleToken()}};
    doc.Errors = {
        {401, "The user name is unknown or the password hash does not match.", "Unauthorized", INVALID_LOGIN},
        {429,
         "Too many failed logins for this name or from this address within the last minute; try again "
         "after Retry-After seconds.",
         "TooManyRequests", TOO_MANY_LOGINS},
        {500, "The database could not be reached.", "Exception",
         "Login failed: Unable to connect to the database."},
        {503,
         "Too many logins wait for their password check (or the server runs as many calls as it allows); "
         "try again after Retry-After seconds.",
         "ServiceUnavailable", HASHES_BUSY},
    };
    return doc;
}

TServiceOperationDecl<IAuthService> LoginOperation(std::shared_ptr<const TAuthServiceSettings> settings) {
    auto login =
        ServiceOperation("Login", &IAuthService::Login, {"username", "password", "clientVersion"}, "POST");
    login.Admit = [settings = std::move(settings)](const TServiceArguments& args,
                                                   TOperationContext& context) {
        AdmitLogin(args, context, *settings);
    };
    login.Doc = LoginDoc();
    return login;
}

// VerifyVersion never queries: its database module only reports what is known of the database.
TServiceOperationDecl<IAuthService> VerifyVersionOperation() {
    auto verify = ServiceOperation("VerifyVersion", &IAuthService::VerifyVersion, {"clientVersion"});
    verify.MayBlock = false;
    verify.Doc.Summary = "Check whether the client's version is the one the server expects";
    verify.Doc.Description =
        "Compares the calling client's version with the web client version the server expects "
        "([Settings] webClientVersion). Needs no token. When they differ, or none is configured, the "
        "answer carries an error text to show the user (a page of an older version should be reloaded).";
    verify.Doc.Parameters = {
        {"clientVersion", "The version of the calling client (the web client's build).", "1.2.3"}};
    verify.Doc.ResultFields = {
        {"webClientVersion", "The web client version the server expects; empty when none is configured."},
        {"refreshTokens",
         "\"on\" when the server hands out refresh cookies ([Security] RefreshTokens): a page "
         "without a token may try Refresh. Absent otherwise.",
         false},
        {"error", "Present only when the versions differ or none is configured: the text to show the user.",
         false},
    };
    verify.Doc.ResultExample = boost::json::object{{"webClientVersion", "1.2.3"}};
    verify.Doc.Errors = {{500, "The authentication database module could not be made.", "Exception",
                          "Unable to create Auth database."}};
    return verify;
}

const TErrorDoc TOKEN_CALLS_THROTTLED{
    429,
    "Too many sign-outs and refreshes for this account or from this address within the last minute; try "
    "again after Retry-After seconds.",
    "TooManyRequests", TOO_MANY_TOKEN_CALLS};

TServiceOperationDecl<IAuthService> LogoutOperation(std::shared_ptr<const TAuthServiceSettings> settings) {
    auto logout = ServiceOperation("Logout", &IAuthService::Logout, {}, "POST");
    logout.Admit = [settings = std::move(settings)](const TServiceArguments&, TOperationContext& context) {
        AdmitTokenCall(context, *settings);
    };
    logout.Doc.Summary = "Sign out: take back the token sent and end the refresh cookie's family";
    logout.Doc.Description =
        "Takes back the token sent in the Authorization header (\"Bearer <token>\"): from then on the API "
        "server of every instance refuses it until it expires. With a refresh cookie, its family ends and "
        "the cookie is cleared, whatever the state of the token (expired, missing or another's). Answers "
        "204 with an empty body once the database has taken the sign-out; 202 with {\"status\": "
        "\"pending\"} when it could not within the database's connect timeout: the token is refused on "
        "this instance at once, and the sign-out is kept in the state folder until the database takes it, "
        "when the other instances follow.";
    logout.Doc.NeedsToken = true;
    logout.Doc.Errors = {
        {401, "No token that verifies and no refresh cookie.", "Unauthorized", "Unauthorized"},
        TOKEN_CALLS_THROTTLED,
        {500, "The token could not be taken back: the database is unreachable.", "Exception",
         "Logout failed: Unable to connect to the database."},
        {503, "Too many sign-outs wait for the database.", "Exception",
         "Logout failed: too many sign-outs wait for the database."}};
    return logout;
}

TServiceOperationDecl<IAuthService> RefreshOperation(std::shared_ptr<const TAuthServiceSettings> settings) {
    auto refresh = ServiceOperation("Refresh", &IAuthService::Refresh, {}, "POST");
    refresh.Admit = [settings = std::move(settings)](const TServiceArguments&, TOperationContext& context) {
        AdmitTokenCall(context, *settings);
    };
    refresh.Doc.Summary = "Exchange the refresh cookie for a new token";
    refresh.Doc.Description =
        "With [Security] RefreshTokens on, Login sets an HttpOnly refresh cookie; this call exchanges it "
        "for a new access token (the same body as Login's) and a new cookie. A refresh token used twice "
        "ends its whole family and takes back the tokens made from it, whatever the order in which the "
        "two uses reach the database.";
    refresh.Doc.Errors = {{401,
                           "No refresh cookie, or one that is unknown, used, expired or of a changed user.",
                           "Unauthorized", "Invalid refresh token"},
                          {403, "Refresh tokens are not enabled on this server.", "RefreshTokensOff",
                           "Refresh tokens are not enabled"},
                          TOKEN_CALLS_THROTTLED,
                          {500, "The database is unreachable.", "Exception",
                           "Refresh failed: Unable to connect to the database."}};
    return refresh;
}

} // namespace

void RegisterAuthService(TAuthServiceSettings settings) {
    auto shared = std::make_shared<const TAuthServiceSettings>(std::move(settings));
    RegisterServiceContract<IAuthService, TAuthService>(
        "IAuthService", AUTH_MODEL,
        WithSessionOperations(
            WithSecondFactorOperations({LoginOperation(shared), VerifyVersionOperation(),
                                        LogoutOperation(shared), RefreshOperation(shared)})),
        [shared] { return std::make_shared<TAuthService>(shared); });
}
