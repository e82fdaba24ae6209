// The auth service's second factor: the challenge Login hands a user who has one, the second step
// of the sign-in, and enrolment by the signed-in user.
#include "services/Auth.SecondFactorService.h"

#include <boost/json/array.hpp>

#include "common/Common.Logging.h"
#include "data/Data.SecondFactor.h"
#include "data/Data.Sessions.h"
#include "data/Data.TokenRevocations.h"
#include "platform/jwt/Jwt.Middleware.h"
#include "platform/jwt/Jwt.Token.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Digest.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"
#include "server/Api.Server.Module.h"
#include "server/Metrics.Registry.h"
#include "server/Server.Errors.h"
#include "server/Server.OperationContext.h"
#include "services/Auth.BearerOperation.h"
#include "services/Auth.QrCode.h"
#include "services/Auth.SecondFactor.h"
#include "services/Auth.ServiceImpl.h"
#include "services/Auth.Totp.h"

namespace {

const std::string SECOND_FACTOR_REQUIRED = "A second factor is required";
const std::string INVALID_CHALLENGE = "Invalid or expired challenge";
const std::string INVALID_CODE = "Invalid code";
const std::string LOGIN_DATABASE_FAILURE = "Login failed: Unable to connect to the database.";
const std::string DATABASE_FAILURE = "Second factor: Unable to connect to the database.";
const std::string NO_KEY = "The server configuration has no usable totpEncryptionKey";

// A challenge: 256 random bits, base64url. The database keeps only its SHA-256.
std::string NewChallenge() {
    return Base64UrlEncode(RandomBytes(32));
}

// The cause goes to the log only; the client gets a fixed text that tells nothing about the
// database.
[[noreturn]] void LoginDatabaseFailure(const std::string& why) {
    Logger().Log(1, "Login failed due to database error: " + why);
    throw EHttpException(500, LOGIN_DATABASE_FAILURE);
}

// The operator's cue for a user whose secret this server cannot open: a level 2 line, and the
// answer of a database failure, never a sign-in without the code.
[[noreturn]] void UnusableSecret(const std::string& userName, long long userId, const std::string& why) {
    // The name is escaped so that control characters in it cannot forge or break a log line.
    Logger().Log(2, "Login Error: the second factor of user \"" + EscapeControlChars(userName) +
                        "\" (user_id " + std::to_string(userId) + ") cannot be checked: " + why);
    throw EHttpException(500, LOGIN_DATABASE_FAILURE);
}

// One answer for an unknown challenge, a user without a row, a disabled account, a factor turned
// off meanwhile and a challenge that could not be consumed, so the caller cannot tell these apart.
[[noreturn]] void RefuseChallenge() {
    Logger().Log(2, "LoginSecondFactor Error: " + INVALID_CHALLENGE);
    throw EHttpUnauthorized(INVALID_CHALLENGE);
}

// Answers "" when the user has no row, which LoginSecondFactor treats like an unknown challenge.
std::string UserNameOf(TDbConnection& connection, long long userId) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT user_name FROM users WHERE user_id = :id");
    query.ParamByName("id").Value = userId;
    query.Open();
    return query.Eof() ? "" : query.Fields()[0]->AsString();
}

// The row's presence is the whole answer. BearerUser asks this for the token's own id and again
// for the key of its session, as both kinds of entry are looked up in the same column.
bool TokenRevoked(TDbConnection& connection, const std::string& jti) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT 1 FROM token_revocations WHERE jti = :jti");
    query.ParamByName("jti").Value = jti;
    query.Open();
    return !query.Eof();
}

} // namespace

// Ends by throwing on every path: the 401 that carries the challenge is the expected outcome, and
// the client goes on from it with LoginSecondFactor.
void TAuthService::RequireSecondFactor(long long userId, const std::string& userName,
                                       const std::string& clientVersion) {
    // Checked before anything is stored: without a key the user's secret cannot be opened, so a
    // challenge made now could not be answered.
    if (FSettings->TotpKeys.Empty()) UnusableSecret(userName, userId, NO_KEY);
    const std::string challenge = NewChallenge();
    try {
        // The row is found again by the digest of what the client sends back. The client version
        // is stored with it because the tokens are made in a later request, which does not bring
        // it. The challenge ends 300 seconds from now.
        StoreChallenge(AuthDb->Connection, Sha256Hex(challenge), userId, clientVersion,
                       UnixNow() + CHALLENGE_SECONDS);
    } catch (const std::exception& e) {
        LoginDatabaseFailure(e.what());
    }
    Logger().Log(3, "AuthService.Login - User: \"" + EscapeControlChars(userName) +
                        "\": password right, second factor required");
    // The error code lets a client tell this 401, which asks for a code, from other refusals of a
    // sign-in.
    EHttpException answer(401, SECOND_FACTOR_REQUIRED, "SecondFactorRequired");
    answer.AddField("challenge", challenge);
    throw answer;
}

// Works in a fixed order: find the challenge and its user, pass the throttle, read the user's
// present state, open the secret, check the code, consume the challenge. Tokens are made only when
// the code was accepted and the challenge was consumed as well.
std::string TAuthService::LoginSecondFactor(const std::string& challenge, const std::string& code) {
    Logger().Log(3, "AuthService.LoginSecondFactor");
    // Login stored the challenge under this digest, so the text must be hashed exactly as it was
    // sent.
    const std::string digest = Sha256Hex(challenge);
    std::optional<TChallenge> found;
    std::string userName;
    try {
        found = ReadChallenge(AuthDb->Connection, digest);
        if (found) userName = UserNameOf(AuthDb->Connection, found->UserId);
    } catch (const std::exception& e) {
        LoginDatabaseFailure(e.what());
    }
    // Stands after the try because the catch there turns every std::exception into a 500, while a
    // bad challenge has to answer 401.
    if (!found || userName.empty()) RefuseChallenge();
    const long long userId = found->UserId;
    Logger().Log(3, "AuthService.LoginSecondFactor - User: \"" + EscapeControlChars(userName) + "\"");
    // The codes count in the login throttle under the account, as wrong passwords do.
    auto attempt = LoginThrottle().Begin(userName, RequestClientAddress(OperationContext(), *FSettings),
                                         FSettings->ThrottleLimits);
    // Comes before the secret is opened and the code compared, so the throttle also limits how
    // often codes can be tried.
    if (const int wait = attempt.RetryAfter(); wait > 0) LoginsThrottled(wait);
    TUserState state;
    std::optional<TTotpRow> row;
    try {
        state = ReadUserState(AuthDb->Connection, userId);
        row = ReadTotpRow(AuthDb->Connection, userId);
    } catch (const std::exception& e) {
        LoginDatabaseFailure(e.what());
    }
    // The state is read now and not taken from the time of Login: within the challenge's five
    // minutes the account may have been disabled or its second factor turned off.
    if (state.Disabled || !state.SecondFactor) RefuseChallenge();
    // The state says that a factor is on but there is nothing to check a code against. This has to
    // end as a server error, because going on would let the password alone sign in.
    if (!row || row->Secret.empty()) UnusableSecret(userName, userId, "its secret is missing from user_totp");
    if (FSettings->TotpKeys.Empty()) UnusableSecret(userName, userId, NO_KEY);
    // Yields nothing when the key that sealed the secret is neither the current nor a previous
    // one, or when the value was sealed for another user id. The key id in the log line tells the
    // operator which key is wanted.
    const auto secret = OpenTotpSecret(FSettings->TotpKeys, userId, row->Secret);
    if (!secret)
        UnusableSecret(userName, userId,
                       "no key of the server configuration opens its secret (key id " +
                           SealedKeyId(row->Secret) + ")");
    // Both start as refusals, so tokens depend on the calls below having said yes.
    TFactorCheck check = TFactorCheck::Refused;
    bool consumed = false;
    try {
        // An accepted code is spent by this call: its time step is claimed or the recovery code
        // used, before the challenge is consumed.
        check = CheckSecondFactor(AuthDb->Connection, userId, *row, *secret, code, UnixNow());
        // A wrong code is counted against the challenge and leaves it open for another try; a
        // right one consumes it. Both stay inside the try, so if the database fails here the
        // sign-in ends without tokens.
        if (check == TFactorCheck::Refused)
            CountChallengeFailure(AuthDb->Connection, digest);
        else
            consumed = ConsumeChallenge(AuthDb->Connection, digest);
    } catch (const std::exception& e) {
        LoginDatabaseFailure(e.what());
    }
    if (check == TFactorCheck::Refused) {
        // A second count beside the challenge's own: this one belongs to the login throttle, which
        // goes by account and client address and not by challenge.
        attempt.Failed();
        Metrics().CountSecondFactorEvent(TSecondFactorEvent::Failure);
        Logger().Log(2, "LoginSecondFactor Error: " + INVALID_CODE);
        EHttpException refusal(401, INVALID_CODE, "InvalidCode");
        throw refusal;
    }
    // Two requests may bring the same challenge at once. One whose ConsumeChallenge answered false
    // gets no tokens, even though its code was accepted.
    if (!consumed) RefuseChallenge();
    // Reported only here, after both the code and the challenge have passed; earlier, a request
    // refused for its challenge would count as a good sign-in.
    attempt.Succeeded();
    Metrics().CountSecondFactorEvent(TSecondFactorEvent::SignIn);
    // Counted in addition to the sign-in, and logged at level 2 where an ordinary sign-in with a
    // code gets no such line.
    if (check == TFactorCheck::RecoveryCode) {
        Metrics().CountSecondFactorEvent(TSecondFactorEvent::RecoveryCodeUsed);
        Logger().Log(2, "AuthService.LoginSecondFactor - User: \"" + EscapeControlChars(userName) +
                            "\" signed in with a recovery code");
    }
    // The client version is the one Login stored with the challenge, and TokensValidAfter comes
    // from the state read in this request.
    return IssueLoginTokens(userId, userName, found->ClientVersion, state.TokensValidAfter);
}

// Finds out who calls the four Totp operations. It verifies the token, then checks its claims,
// then this process's revocations and last the database, so a bad token costs no query.
// SecondFactor is taken from the database and not from a claim, so it holds for tokens made before
// the factor was switched on or off.
TAuthService::TBearerUser TAuthService::BearerUser() {
    auto* context = OperationContext();
    // Without an operation context there is no header to read, and the call is refused like one
    // without a token.
    const auto authorization = context ? context->Request().Headers.Get("authorization") : std::nullopt;
    const auto token = BearerToken(authorization);
    if (!token || token->empty()) throw EHttpUnauthorized("Unauthorized");
    // Not a 401: missing keys are the server's fault, and the caller's token may be good.
    if (!FSettings->TokenKeys) throw Exception("The server configuration has not been loaded");
    boost::json::object claims;
    try {
        claims = FSettings->TokenKeys->Read().Verify(*token, JwtNow());
    } catch (const EJwtInvalid& e) {
        throw EHttpUnauthorized(e.Message());
    }
    // All four claims must be present with the right type, as the reads below and the revocation
    // checks rely on them. A token with a valid signature but without a jti, for example, is
    // refused.
    const auto* id = claims.if_contains("user_id");
    const auto* name = claims.if_contains("user_name");
    const auto* jti = claims.if_contains("jti");
    const auto* iat = claims.if_contains("iat");
    if (!id || !id->is_int64() || !name || !name->is_string() || !jti || !jti->is_string() || !iat ||
        !iat->is_int64())
        throw EHttpUnauthorized("Unauthorized");
    TBearerUser user;
    user.UserId = id->get_int64();
    user.UserName = std::string(name->get_string());
    // The session id is optional. Without one SessionId stays empty, and the session lookup below
    // is skipped.
    if (const auto* sid = claims.if_contains("sid"); sid && sid->is_string())
        user.SessionId = sid->get_string();
    // A token taken back (a sign-out, a password change, a disable, the end of its session) enrols
    // nothing: refused as the API server refuses it, by this process's list first (also a sign-out
    // served here that still waits for the database, so without asking it), then by the
    // database's rows.
    if (auto refusal = RevokedTokenRefusal(RevokedInProcess, claims)) throw EHttpUnauthorized(*refusal);
    // Only EDatabaseError is caught, so the 401 thrown inside leaves as it is, while a failed
    // query becomes a 500 and never lets the caller through.
    try {
        const TUserState state = ReadUserState(AuthDb->Connection, user.UserId);
        // The comparison is strict: with TokensValidAfter at 1000, a token issued at 999 is
        // refused and one issued at 1000 passes. The lookups run only when the cheaper tests
        // before them found nothing.
        if (state.Disabled || iat->get_int64() < state.TokensValidAfter ||
            TokenRevoked(AuthDb->Connection, std::string(jti->get_string())) ||
            (!user.SessionId.empty() &&
             TokenRevoked(AuthDb->Connection, SessionRevocationKey(user.SessionId))))
            throw EHttpUnauthorized("Unauthorized");
        user.SecondFactor = state.SecondFactor;
    } catch (const EDatabaseError& e) {
        Logger().Log(1, std::string("Second factor failed due to database error: ") + e.what());
        throw EHttpException(500, DATABASE_FAILURE);
    }
    return user;
}

namespace {

// The signed-in operations answer a missing key with a code of their own; the sign-in hides the
// same cause behind its database text.
[[noreturn]] void NoKey() {
    Logger().Log(2, "Second factor Error: " + NO_KEY);
    throw EHttpException(500, "Second factor unavailable: " + NO_KEY, "SecondFactorUnavailable");
}

} // namespace

// First half of enrolment: makes a secret, stores it sealed as pending and hands the plain form to
// the user. TotpConfirm later reads the pending value back, so nothing has to be kept in this
// process between the two calls.
std::shared_ptr<TJSONObject> TAuthService::TotpBegin() {
    const TBearerUser user = BearerUser();
    Logger().Log(3, "AuthService.TotpBegin - User: \"" + EscapeControlChars(user.UserName) + "\"");
    // With a factor on, a token alone must not be enough to replace its secret. TotpDisable asks
    // for a valid code first.
    if (user.SecondFactor)
        throw EHttpException(409, "A second factor is on already; turn it off first", "SecondFactorOn");
    if (FSettings->TotpKeys.Empty()) NoKey();
    const std::string secret = NewTotpSecret();
    try {
        // Stored before the answer is built, so a user is not shown a secret that the database
        // failed to take.
        StorePendingTotp(AuthDb->Connection, user.UserId,
                         SealTotpSecret(FSettings->TotpKeys, user.UserId, secret));
    } catch (const EDatabaseError& e) {
        Logger().Log(1, std::string("Second factor failed due to database error: ") + e.what());
        throw EHttpException(500, DATABASE_FAILURE);
    }
    // The one secret goes out in three forms: the URI, the base32 text for typing in and a QR code
    // of that same URI.
    const std::string uri = TotpUri(TOTP_ISSUER, user.UserName, secret);
    auto answer = NewAnswer(OperationContext());
    (*answer)["uri"] = uri;
    (*answer)["secret"] = Base32Encode(secret);
    (*answer)["qrSvg"] = QrCodeSvg(EncodeQrCode(uri));
    return answer;
}

// Second half of enrolment: a matching code shows that the user's app holds the pending secret,
// and only then is the factor switched on. This keeps a badly scanned QR code from locking the
// user out.
std::shared_ptr<TJSONObject> TAuthService::TotpConfirm(const std::string& code) {
    const TBearerUser user = BearerUser();
    Logger().Log(3, "AuthService.TotpConfirm - User: \"" + EscapeControlChars(user.UserName) + "\"");
    if (user.SecondFactor)
        throw EHttpException(409, "A second factor is on already; turn it off first", "SecondFactorOn");
    if (FSettings->TotpKeys.Empty()) NoKey();
    try {
        const auto row = ReadTotpRow(AuthDb->Connection, user.UserId);
        if (!row || row->Pending.empty())
            throw EHttpException(409, "No enrolment begun; call TotpBegin first", "NoEnrolment");
        // Fails when the key changed between the two calls and the old one is not listed. Nothing
        // is on yet, so the user can simply begin again, hence a 409 and not a 500.
        const auto secret = OpenTotpSecret(FSettings->TotpKeys, user.UserId, row->Pending);
        if (!secret)
            throw EHttpException(409, "The enrolment begun can no longer be read; call TotpBegin again",
                                 "NoEnrolment");
        const auto step = MatchingTotpStep(*secret, code, UnixNow(), row->LastStep);
        // A 400 where the sign-in answers 401: here the token is good and only the code is wrong,
        // so a client need not sign in again.
        if (!step) throw EHttpException(400, INVALID_CODE, "InvalidCode");
        const std::vector<std::string> codes = NewRecoveryCodes();
        // The database gets the digests and the answer gets the plain codes, so these cannot be
        // shown again later. The pending value and the matched step are passed along to name the
        // very secret and code that were checked.
        EnableTotp(AuthDb->Connection, user.UserId, row->Pending, *step, RecoveryCodeDigests(codes));
        Logger().Log(2, "AuthService.TotpConfirm - User: \"" + EscapeControlChars(user.UserName) +
                            "\": second factor on");
        // Built after EnableTotp returned, so recovery codes are not handed out for an enrolment
        // that failed.
        auto answer = NewAnswer(OperationContext());
        boost::json::array list;
        for (const auto& recovery : codes)
            list.emplace_back(recovery);
        (*answer)["recoveryCodes"] = std::move(list);
        return answer;
    } catch (const EDatabaseError& e) {
        Logger().Log(1, std::string("Second factor failed due to database error: ") + e.what());
        throw EHttpException(500, DATABASE_FAILURE);
    }
}

// Takes both a valid token and a valid code. The code may be a recovery code, so a user who lost
// the app can still turn the factor off.
void TAuthService::TotpDisable(const std::string& code) {
    const TBearerUser user = BearerUser();
    Logger().Log(3, "AuthService.TotpDisable - User: \"" + EscapeControlChars(user.UserName) + "\"");
    if (!user.SecondFactor) throw EHttpException(409, "No second factor is on", "SecondFactorOff");
    if (FSettings->TotpKeys.Empty()) NoKey();
    // Wrong codes count as failed logins of the account, so that a token alone cannot try codes
    // until one matches. A right code takes its attempt back: it proves no password.
    auto attempt = LoginThrottle().Begin(user.UserName, RequestClientAddress(OperationContext(), *FSettings),
                                         FSettings->ThrottleLimits);
    if (const int wait = attempt.RetryAfter(); wait > 0) LoginsThrottled(wait);
    try {
        const auto row = ReadTotpRow(AuthDb->Connection, user.UserId);
        const auto secret = row && !row->Secret.empty()
                                ? OpenTotpSecret(FSettings->TotpKeys, user.UserId, row->Secret)
                                : std::nullopt;
        // A secret exists only if the row does, so passing this line is also what makes the
        // dereference of row below valid.
        if (!secret) NoKey();
        if (CheckSecondFactor(AuthDb->Connection, user.UserId, *row, *secret, code, UnixNow()) ==
            TFactorCheck::Refused) {
            // Only a wrong code is reported to the throttle. On a right one neither Failed nor
            // Succeeded is called, unlike in LoginSecondFactor, where the password came first.
            attempt.Failed();
            Metrics().CountSecondFactorEvent(TSecondFactorEvent::Failure);
            throw EHttpException(400, INVALID_CODE, "InvalidCode");
        }
        // Reached only with an accepted code, which the check has already spent by then.
        DisableTotp(AuthDb->Connection, user.UserId);
        Logger().Log(2, "AuthService.TotpDisable - User: \"" + EscapeControlChars(user.UserName) +
                            "\": second factor off");
    } catch (const EDatabaseError& e) {
        Logger().Log(1, std::string("Second factor failed due to database error: ") + e.what());
        throw EHttpException(500, DATABASE_FAILURE);
    }
}

// Needs no sealing key, as no secret is opened, so it still answers on a server where the other
// Totp operations report that none is configured.
std::shared_ptr<TJSONObject> TAuthService::TotpStatus() {
    const TBearerUser user = BearerUser();
    auto answer = NewAnswer(OperationContext());
    (*answer)["enabled"] = user.SecondFactor;
    int left = 0;
    // The codes are counted only while a factor is on; otherwise the count stays 0 without a
    // query.
    if (user.SecondFactor) try {
            left = RecoveryCodesLeft(AuthDb->Connection, user.UserId);
        } catch (const EDatabaseError& e) {
            Logger().Log(1, std::string("Second factor failed due to database error: ") + e.what());
            throw EHttpException(500, DATABASE_FAILURE);
        }
    (*answer)["recoveryCodesLeft"] = left;
    return answer;
}

namespace {

// Wrong codes count as failed logins, under the account and the client address.
const TErrorDoc CODES_429 = {429,
                             "Too many failed logins for this account or address within the last minute.",
                             "TooManyRequests", TOO_MANY_LOGINS};
// Covers two causes under one status. The sample shows the database failure; a missing key answers
// with the text and code of NoKey.
const TErrorDoc KEY_500 = {
    500, "The database is unreachable, or the server configuration has no totpEncryptionKey.", "Exception",
    DATABASE_FAILURE};

// Made with ServiceOperation, unlike the four below, which use BearerOperation: at this point of
// the sign-in the caller has no token yet.
TServiceOperationDecl<IAuthService> LoginSecondFactorOperation() {
    auto op = ServiceOperation("LoginSecondFactor", &IAuthService::LoginSecondFactor, {"challenge", "code"},
                               "POST");
    op.Doc.Summary = "Second step of a sign-in: the challenge and a one-time code; answers the token";
    op.Doc.Description =
        "For a user with a second factor, Login with the right password answers 401 with the code "
        "SecondFactorRequired and a `challenge` in the error object. Send that challenge with the six-digit "
        "code "
        "of the user's authenticator app (or one of the recovery codes) to get Login's answer. A challenge "
        "lives "
        "five minutes, is used once, and dies after five wrong codes; wrong codes count as failed logins of "
        "the "
        "account.";
    op.Doc.Parameters = {{"challenge", "The challenge from Login's SecondFactorRequired answer.",
                          "q2b6Xxk1Yy0aZ7Vb3L0Jm0Zc9gkq1YQm0Fh3b2tq8aA"},
                         {"code", "The six-digit code, or a recovery code such as abcde-fgh23.", "287082"}};
    op.Doc.ResultFields = {{"value", "The signed token, as Login answers it."}};
    // The samples use the constants the code throws, so the document follows when a text changes.
    // The "five wrong codes" and "five minutes" are plain words and have to be kept in step by
    // hand.
    op.Doc.Errors = {{401,
                      "The code is wrong (code InvalidCode), or the challenge is unknown, used, expired or "
                      "dead after five wrong codes (code Unauthorized, \"" +
                          INVALID_CHALLENGE + "\").",
                      "InvalidCode", INVALID_CODE},
                     CODES_429,
                     {500, "The database could not be reached, or the user's secret cannot be opened.",
                      "Exception", LOGIN_DATABASE_FAILURE}};
    return op;
}

// A POST although it takes no parameters, because each call stores a new pending secret.
TServiceOperationDecl<IAuthService> TotpBeginOperation() {
    auto op = BearerOperation("TotpBegin", &IAuthService::TotpBegin, {}, "POST",
                              "Begin enrolment: a new one-time-code secret for the signed-in user",
                              "Makes a new secret and answers it as an otpauth:// URI, its base32 text "
                              "and an SVG QR code for an authenticator app. Nothing changes for sign-in "
                              "until TotpConfirm.");
    op.Doc.ResultFields = {{"uri", "otpauth://totp/ URI (SHA1, 6 digits, 30 s)."},
                           {"secret", "The secret in base32, to type in by hand."},
                           {"qrSvg", "The URI as an SVG QR code."}};
    // This text is a copy of the one thrown in TotpBegin and TotpConfirm; change them together.
    op.Doc.Errors = {BEARER_401,
                     {409, "A second factor is on already.", "SecondFactorOn",
                      "A second factor is on already; turn it off first"},
                     KEY_500};
    return op;
}

// The "ten" in these texts stands for RECOVERY_CODES and does not follow the constant.
TServiceOperationDecl<IAuthService> TotpConfirmOperation() {
    auto op = BearerOperation("TotpConfirm", &IAuthService::TotpConfirm, {"code"}, "POST",
                              "Confirm enrolment with a first code; answers ten recovery codes",
                              "A valid code of the secret from TotpBegin switches the second factor on. "
                              "The answer holds ten single-use recovery codes, shown only this once.");
    op.Doc.Parameters = {{"code", "The six-digit code the authenticator app shows.", "287082"}};
    op.Doc.ResultFields = {{"recoveryCodes", "Ten single-use recovery codes."}};
    // Two cases share the 409 and differ in their code: NoEnrolment, shown as the sample, and
    // SecondFactorOn.
    op.Doc.Errors = {{400, "The code does not match the secret begun.", "InvalidCode", INVALID_CODE},
                     BEARER_401,
                     {409, "No enrolment begun, or a second factor is on already.", "NoEnrolment",
                      "No enrolment begun; call TotpBegin first"},
                     KEY_500};
    return op;
}

// Lists the 429 as the sign-in does, because wrong codes here go into the same login throttle.
TServiceOperationDecl<IAuthService> TotpDisableOperation() {
    auto op = BearerOperation("TotpDisable", &IAuthService::TotpDisable, {"code"}, "POST",
                              "Turn the second factor off, with a valid code",
                              "A valid six-digit code (or a recovery code) switches the signed-in user's "
                              "second factor off and forgets its secret and recovery codes. Answers an "
                              "empty body.");
    op.Doc.Parameters = {{"code", "A six-digit code or a recovery code.", "287082"}};
    op.Doc.Errors = {{400, "The code is wrong or used; it counts as a failed login of the account.",
                      "InvalidCode", INVALID_CODE},
                     BEARER_401,
                     {409, "No second factor is on.", "SecondFactorOff", "No second factor is on"},
                     CODES_429,
                     KEY_500};
    return op;
}

// A GET, since it only reads.
TServiceOperationDecl<IAuthService> TotpStatusOperation() {
    auto op = BearerOperation("TotpStatus", &IAuthService::TotpStatus, {}, "GET",
                              "Whether the signed-in user has a second factor on",
                              "Answers whether a second factor is on and how many recovery codes are "
                              "left.");
    op.Doc.ResultFields = {{"enabled", "True when sign-in asks for a code."},
                           {"recoveryCodesLeft", "Unused recovery codes (0 when off)."}};
    op.Doc.ResultExample = boost::json::object{{"enabled", true}, {"recoveryCodesLeft", 10}};
    // Has its own 500 in place of KEY_500, as a missing key is no cause of failure here.
    op.Doc.Errors = {BEARER_401, {500, "The database is unreachable.", "Exception", DATABASE_FAILURE}};
    return op;
}

} // namespace

// The list is taken by value, extended and returned, so the given operations keep their places and
// the caller's own list is unchanged unless it was moved in.
std::vector<TServiceOperationDecl<IAuthService>>
WithSecondFactorOperations(std::vector<TServiceOperationDecl<IAuthService>> operations) {
    operations.push_back(LoginSecondFactorOperation());
    operations.push_back(TotpBeginOperation());
    operations.push_back(TotpConfirmOperation());
    operations.push_back(TotpDisableOperation());
    operations.push_back(TotpStatusOperation());
    return operations;
}
