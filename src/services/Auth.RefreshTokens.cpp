#include "services/Auth.RefreshTokens.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <vector>

#include "data/Data.TokenRevocations.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Query.h"
#include "platform/http/Http.FieldList.h"
#include "platform/http/Http.Forwarded.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Digest.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"
#include "server/Metrics.Registry.h"
#include "server/Server.Errors.h"

namespace {

const std::string INVALID_REFRESH = "Invalid refresh token";

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The stored form: hexadecimal SHA-256 of the token, so the table never holds what a client sends.
std::string TokenHash(const std::string& token) {
    return Sha256Hex(token);
}

// The auth server's path: the request's path up to the service's route ("/base/auth/").
std::string CookiePath(const THttpRequest& request) {
    const size_t service = request.Path.rfind("/AuthService/");
    return service == std::string::npos ? "/" : request.Path.substr(0, service + 1);
}

// Whether the client reached us over https: directly (a connection over TLS keeps its cookie
// Secure whatever a header says), or through a trusted proxy that says so.
bool OverHttps(const THttpRequest& request, const THttpTrustedProxies& proxies) {
    return SameText(request.Scheme, "https") || ClientOrigin(request, proxies).Scheme == "https";
}

void SetCookie(const THttpRequest& request, THttpResponse& response, const THttpTrustedProxies& proxies,
               const std::string& value, int64_t maxAge) {
    response.Headers().Add("Set-Cookie",
                           std::string(REFRESH_COOKIE) + "=" + value + "; Path=" + CookiePath(request) +
                               "; Max-Age=" + std::to_string(maxAge) + "; HttpOnly; SameSite=Strict" +
                               (OverHttps(request, proxies) ? "; Secure" : ""));
}

// Every token of the family becomes used, and the access tokens issued with them are taken back.
void RevokeFamily(TDbConnection& connection, const std::string& family) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT access_jti, access_exp FROM refresh_tokens WHERE family_id = :family");
    query.ParamByName("family").Value = family;
    query.Open();
    std::vector<std::pair<std::string, int64_t>> issued;
    for (; !query.Eof(); query.Next())
        issued.emplace_back(query.Fields()[0]->AsString(), std::stoll(query.Fields()[1]->AsString()));
    DoExec(connection, "UPDATE refresh_tokens SET used = 1 WHERE family_id = :family", {family});
    const int64_t now = NowSeconds();
    for (const auto& [jti, exp] : issued) {
        if (exp < now) continue;
        StoreTokenRevocation(connection, jti, exp);
        NoteRevokedToken(jti, exp);
    }
}

} // namespace

std::string RefreshCookie(const THttpRequest& request) {
    const auto header = request.Headers.Get("cookie");
    if (!header) return "";
    const std::string name = std::string(REFRESH_COOKIE) + "=";
    std::string_view rest(*header);
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        std::string_view pair = TrimBlanks(rest.substr(0, end));
        if (pair.starts_with(name)) return std::string(pair.substr(name.size()));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return "";
}

void IssueRefreshToken(TDbConnection& connection, const THttpRequest& request, THttpResponse& response,
                       const THttpTrustedProxies& proxies, const TRefreshGrant& grant,
                       const std::string& accessJti, int64_t accessExp) {
    const std::string token = Base64UrlEncode(RandomBytes(32));
    const std::string family = grant.Family.empty() ? NewUuidV4() : grant.Family;
    const int64_t now = NowSeconds();
    DoExec(
        connection,
        "INSERT INTO refresh_tokens (token_hash, family_id, user_id, client_version, access_jti, access_exp, "
        "issued_at, expires_at) VALUES (:hash, :family, :user, :version, :jti, :exp, :now, :expires)",
        {TokenHash(token), family, grant.UserId, grant.ClientVersion, accessJti,
         static_cast<long long>(accessExp), static_cast<long long>(now),
         static_cast<long long>(now + REFRESH_TOKEN_SECONDS)});
    // Now and then, the tokens nobody can use any longer go.
    DoExec(connection, "DELETE FROM refresh_tokens WHERE expires_at < :now LIMIT 100",
           {static_cast<long long>(now)});
    SetCookie(request, response, proxies, token, REFRESH_TOKEN_SECONDS);
}

TRefreshGrant ConsumeRefreshToken(TDbConnection& connection, const THttpRequest& request) {
    const std::string token = RefreshCookie(request);
    if (token.empty()) throw EHttpUnauthorized(INVALID_REFRESH);
    const std::string hash = TokenHash(token);
    TDbQuery query(&connection);
    query.SetSQL("SELECT family_id, user_id, client_version, issued_at, expires_at, used FROM refresh_tokens "
                 "WHERE token_hash = :hash");
    query.ParamByName("hash").Value = hash;
    query.Open();
    if (query.Eof()) throw EHttpUnauthorized(INVALID_REFRESH);
    TRefreshGrant grant{std::stoll(query.FieldByName("user_id").AsString()),
                        query.FieldByName("family_id").AsString(),
                        query.FieldByName("client_version").AsString(),
                        std::stoll(query.FieldByName("issued_at").AsString())};
    if (std::stoll(query.FieldByName("expires_at").AsString()) < NowSeconds())
        throw EHttpUnauthorized(INVALID_REFRESH);
    // Only one use can take the token: a second one, even at the same moment, finds it used.
    TDbQuery take(&connection);
    take.SetSQL("UPDATE refresh_tokens SET used = 1 WHERE token_hash = :hash AND used = 0");
    take.ParamByName("hash").Value = hash;
    if (query.FieldByName("used").AsString() != "0" || take.ExecSQL() != 1) {
        RevokeFamily(connection, grant.Family);
        Metrics().CountTokenEvent(TTokenEvent::ReuseDetected);
        throw EHttpUnauthorized(INVALID_REFRESH);
    }
    return grant;
}

void EndRefreshFamily(TDbConnection& connection, const THttpRequest& request, THttpResponse& response,
                      const THttpTrustedProxies& proxies) {
    const std::string token = RefreshCookie(request);
    if (token.empty()) return;
    TDbQuery query(&connection);
    query.SetSQL("SELECT family_id FROM refresh_tokens WHERE token_hash = :hash");
    query.ParamByName("hash").Value = TokenHash(token);
    query.Open();
    if (!query.Eof()) RevokeFamily(connection, query.Fields()[0]->AsString());
    SetCookie(request, response, proxies, "", 0);
}
