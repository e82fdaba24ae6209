/*
 * Declares the authentication service's Login, VerifyVersion, Logout and Refresh operations, each
 * with the document shown to callers, and registers them with a factory for the service objects.
 * RegisterAuthService puts the settings into one shared, constant object; the admission hooks of
 * Login, Logout and Refresh hold it, and so does each service object. The second-factor and
 * session operations join the list through functions of their own. The calls themselves are
 * answered by TAuthService; the documents repeat its status codes and texts, so a change there has
 * to be carried over here.
 */
#include "services/Auth.ServiceOperations.h"

#include "platform/json/Json.Writer.h"
#include "platform/jwt/Jwt.Token.h"
#include "server/Server.OperationContext.h"
#include "services/Auth.SecondFactorService.h"
#include "services/Auth.ServiceImpl.h"
#include "services/Auth.SessionService.h"

namespace {

// SHA-256 of "secret" in lower-case hexadecimal: what the web client sends for that password.
const char* const EXAMPLE_HASH = "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b";

// A token of the form Login issues, signed with a secret of the example's own.
std::string ExampleToken() {
    // The claims are fixed, so the document shows the same token each time it is built: exp is
    // 1767225600 + 86400 = 1767312000, one token lifetime after iat. The user "ann" and the client
    // version 1.2.3 are those of the parameter examples in LoginDoc.
    const boost::json::object claims{{"jti", "3f6c1d2e-8b4a-4f1e-9c3d-5a7b9e0f1a2b"},
                                     {"iat", 1767225600},
                                     {"exp", 1767225600 + TOKEN_LIFETIME_SECONDS},
                                     {"user_id", 7},
                                     {"user_name", "ann"},
                                     {"client_version", "1.2.3"},
                                     {"server_version", "1.2.3"}};
    // The key is a literal and not taken from the settings' TokenKeys, so the document can be
    // built without a configured key.
    return JwtSign(JwtHeader("HS256"), claims, "an-example-secret-of-32-bytes-or-more");
}

TOperationDoc LoginDoc() {
    TOperationDoc doc;
    doc.Summary = "Log in with a user name and password hash; answers the token";
    // The 24 hours here and in ResultFields are TOKEN_LIFETIME_SECONDS (1440 * 60 = 86400 seconds)
    // written out by hand; change text and constant together.
    doc.Description =
        "Checks the user name and the hash of the password against the users table and answers a signed "
        "token (an HS256 JSON Web Token, valid 24 hours) naming the user and the client and server "
        "versions. The API server accepts a call only with this token, sent as `Authorization: Bearer "
        "<token>`. Send the SHA-256 of the password in hexadecimal, never the password. A user name or "
        "hash that does not match answers 401 with the same message either way; after 10 failures for a "
        "name, or 100 from one address, within a minute, further logins answer 429 until the oldest "
        "failure is a minute old.";
    // The names are those of the list LoginOperation gives to ServiceOperation. A parameter
    // renamed in one place has to be renamed in the other.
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
    // An unknown name and a wrong hash share one 401 text, so the answer does not tell which names
    // exist. 429 and 503 both ask the caller to wait for Retry-After, but 429 follows from failed
    // logins, while 503 is about load and says nothing of the credentials.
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

// Takes the pointer by value and moves it into the hook, so the settings live at least as long as
// the declaration or a copy of it.
TServiceOperationDecl<IAuthService> LoginOperation(std::shared_ptr<const TAuthServiceSettings> settings) {
    auto login =
        ServiceOperation("Login", &IAuthService::Login, {"username", "password", "clientVersion"}, "POST");
    // Login's hook passes the arguments on as well as the context, since its failure limits count
    // by user name and by address. The hooks of Logout and Refresh pass on only the context.
    login.Admit = [settings = std::move(settings)](const TServiceArguments& args,
                                                   TOperationContext& context) {
        AdmitLogin(args, context, *settings);
    };
    // This assignment replaces the whole document, so a field set on login.Doc before this line
    // would be lost.
    login.Doc = LoginDoc();
    return login;
}

// VerifyVersion never queries: its database module only reports what is known of the database.
TServiceOperationDecl<IAuthService> VerifyVersionOperation() {
    // No HTTP method is named, so ServiceOperation's default applies. There is no Admit hook
    // either, which is why this function takes no settings.
    auto verify = ServiceOperation("VerifyVersion", &IAuthService::VerifyVersion, {"clientVersion"});
    // Holds only while VerifyVersion does nothing that waits; if it ever runs a query, this line
    // has to go.
    verify.MayBlock = false;
    verify.Doc.Summary = "Check whether the client's version is the one the server expects";
    verify.Doc.Description =
        "Compares the calling client's version with the web client version the server expects "
        "([Settings] webClientVersion). Needs no token. When they differ, or none is configured, the "
        "answer carries an error text to show the user (a page of an older version should be reloaded).";
    verify.Doc.Parameters = {
        {"clientVersion", "The version of the calling client (the web client's build).", "1.2.3"}};
    // The closing false marks a field that can be absent from an answer, as the texts of those
    // entries say. webClientVersion goes without it because it is sent even when no version is
    // configured, then empty.
    verify.Doc.ResultFields = {
        {"webClientVersion", "The web client version the server expects; empty when none is configured."},
        {"refreshTokens",
         "\"on\" when the server hands out refresh cookies ([Security] RefreshTokens): a page "
         "without a token may try Refresh. Absent otherwise.",
         false},
        {"sessions",
         "\"on\" when the server keeps sessions ([Security] Sessions): AuthService/Sessions lists the "
         "user's. Absent otherwise.",
         false},
        {"error", "Present only when the versions differ or none is configured: the text to show the user.",
         false},
    };
    // The plainest answer: the versions agree and refresh tokens and sessions are off, so none of
    // the optional fields appears.
    verify.Doc.ResultExample = boost::json::object{{"webClientVersion", "1.2.3"}};
    verify.Doc.Errors = {{500, "The authentication database module could not be made.", "Exception",
                          "Unable to create Auth database."}};
    return verify;
}

// Shared by Logout and Refresh because both are admitted through AdmitTokenCall with the same
// settings.
TErrorDoc TokenCallsThrottledDoc() {
    return {
        429,
        "Too many sign-outs and refreshes for this account or from this address within the last minute; try "
        "again after Retry-After seconds.",
        "TooManyRequests", TOO_MANY_TOKEN_CALLS};
}

TServiceOperationDecl<IAuthService> LogoutOperation(std::shared_ptr<const TAuthServiceSettings> settings) {
    // The parameter list is empty because the method works from what the request carries, the
    // Authorization header and the refresh cookie.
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
    // The 202 answer is not listed here because it is no error: the sign-out has been taken and
    // waits for the database.
    logout.Doc.Errors = {
        {401, "No token that verifies and no refresh cookie.", "Unauthorized", "Unauthorized"},
        TokenCallsThrottledDoc(),
        {500, "The token could not be taken back: the database is unreachable.", "Exception",
         "Logout failed: Unable to connect to the database."},
        {503, "Too many sign-outs wait for the database.", "Exception",
         "Logout failed: too many sign-outs wait for the database."}};
    return logout;
}

TServiceOperationDecl<IAuthService> RefreshOperation(std::shared_ptr<const TAuthServiceSettings> settings) {
    // POST although there are no parameters: each use spends the cookie and sets a new one, so the
    // call must not be repeated or cached as a GET may be.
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
    // 401 is about the cookie sent, and a new login helps. 403 is about the server: with refresh
    // tokens off, no cookie would be accepted.
    refresh.Doc.Errors = {{401,
                           "No refresh cookie, or one that is unknown, used, expired or of a changed user.",
                           "Unauthorized", "Invalid refresh token"},
                          {403, "Refresh tokens are not enabled on this server.", "RefreshTokensOff",
                           "Refresh tokens are not enabled"},
                          TokenCallsThrottledDoc(),
                          {500, "The database is unreachable.", "Exception",
                           "Refresh failed: Unable to connect to the database."}};
    return refresh;
}

} // namespace

void RegisterAuthService(TAuthServiceSettings settings) {
    // A second call of RegisterAuthService makes a new object and leaves the earlier one,
    // unchanged, to whoever still holds it.
    auto shared = std::make_shared<const TAuthServiceSettings>(std::move(settings));
    // The list is built from the inside out, so the session operations come last. Copy the pointer
    // into the factory, as here, and do not move it: the order in which function arguments are
    // evaluated is not fixed, so a move could leave the operations with a null pointer.
    RegisterServiceContract<IAuthService, TAuthService>(
        "IAuthService", AUTH_MODEL,
        WithSessionOperations(
            WithSecondFactorOperations({LoginOperation(shared), VerifyVersionOperation(),
                                        LogoutOperation(shared), RefreshOperation(shared)})),
        [shared] { return std::make_shared<TAuthService>(shared); });
}
