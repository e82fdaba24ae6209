#include "services/Auth.ServiceImpl.h"

#include <locale.h>
#include <openssl/crypto.h>
#include <wctype.h>

#include <chrono>

#include "common/Common.Config.h"
#include "common/Common.Ini.h"
#include "common/Common.Logging.h"
#include "data/uLibrary.h"
#include "platform/jwt/Jwt.Token.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"
#include "server/Server.Errors.h"
#include "server/Server.OperationContext.h"

namespace {

const std::string INVALID_LOGIN = "Invalid username or password";

// At most one row; the name travels as the value of :username.
const std::string USER_LOOKUP =
    "SELECT user_id, user_name, user_password FROM users WHERE user_name = :username LIMIT 1";

long long UnixSecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Upper case by the Unicode case rules of the system's UTF-8 locale, so that letters beyond ASCII
// compare without regard to case too. Text that is not well-formed UTF-8, or a system without that
// locale, gets the ASCII rules.
std::string UpperCaseText(std::string_view s) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!utf8 || !IsValidUtf8(s)) return UpperCase(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t c = *DecodeUtf8(s, i); // the text was checked above
        AppendUtf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8)));
    }
    return out;
}

// Equal texts after upper-casing both, compared in constant time for texts of equal length.
bool SameHash(const std::string& a, const std::string& b) {
    const std::string x = UpperCaseText(a), y = UpperCaseText(b);
    return x.size() == y.size() && CRYPTO_memcmp(x.data(), y.data(), x.size()) == 0;
}

[[noreturn]] void RefuseLogin() {
    Logger().Log(2, "Login Error: " + INVALID_LOGIN);
    throw EHttpUnauthorized(INVALID_LOGIN);
}

} // namespace

void TAuthService::AfterConstruction() {
    TInterfacedObject::AfterConstruction();
    try {
        AuthDb = std::make_unique<TAuthDatabase>();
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
    try {
        DoQuery(AuthDb->uqUser, USER_LOOKUP, {username});
    } catch (const std::exception& e) {
        Logger().Log(1, std::string("Login failed due to database error: ") + e.what());
        throw EHttpException(500, "Login failed: Unable to connect to the database.");
    }
    if (AuthDb->uqUser.Eof()) RefuseLogin();
    if (!SameHash(password, AuthDb->uqUseruser_password.AsString())) RefuseLogin();

    const std::string webClientVersion = GetWebClientVersion();
    TJSONObject claims;
    claims["jti"] = NewUuidV4();
    claims["iat"] = UnixSecondsNow();
    claims["exp"] = UnixSecondsNow() + TOKEN_LIFETIME_SECONDS;
    claims["user_id"] = AuthDb->uqUseruser_id.AsInteger();
    claims["user_name"] = AuthDb->uqUseruser_name.AsString();
    claims["client_version"] = clientVersion;
    claims["server_version"] = webClientVersion;
    if (!serverConfig) throw Exception("The server configuration has not been loaded");
    return JwtSign(JwtHeader("HS256"), claims, serverConfig->jwtTokenSecret());
}

std::shared_ptr<TJSONObject> TAuthService::VerifyVersion(const std::string& clientVersion) {
    Logger().Log(5, "TAuthService.VerifyVersion(clientVersion: " + EscapeControlChars(clientVersion) + ")");
    auto answer = std::make_shared<TJSONObject>();
    if (auto* context = TOperationContext::Current()) context->ManagedObjects.Add(answer);

    const std::string webClientVersion = GetWebClientVersion();
    (*answer)["webClientVersion"] = webClientVersion;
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

std::string TAuthService::GetWebClientVersion() {
    return ReadWebClientVersion();
}

void RegisterAuthService() {
    RegisterServiceContract<IAuthService, TAuthService>(
        "IAuthService", AUTH_MODEL,
        {ServiceOperation("Login", &IAuthService::Login, {"username", "password", "clientVersion"}, "POST"),
         ServiceOperation("VerifyVersion", &IAuthService::VerifyVersion, {"clientVersion"})});
}
