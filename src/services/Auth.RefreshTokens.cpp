#include "services/Auth.RefreshTokens.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "data/Data.RefreshFamilies.h"
#include "data/Data.TokenRevocations.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Query.h"
#include "platform/db/Db.Retry.h"
#include "platform/http/Http.FieldList.h"
#include "platform/http/Http.Forwarded.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Digest.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"
#include "server/Metrics.Registry.h"
#include "server/Server.Errors.h"
#include "services/Auth.SecretSeal.h"

namespace {

const std::string INVALID_REFRESH = "Invalid refresh token";

// The key that seals a consumed token's answer for the grace window: made from the token, which
// only its holder has (the database keeps its SHA-256, never this digest).
std::string GraceKey(const std::string& token) {
    return Sha256("refresh-grace:" + token);
}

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

// The answer of the consumed token's first use, when that use was at or after since and its answer
// is kept: the access token and the successor cookie.
std::optional<std::pair<std::string, std::string>>
GraceAnswer(TDbConnection& connection, const std::string& hash, const std::string& token, int64_t since) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT used_at, successor FROM refresh_tokens WHERE token_hash = :hash");
    query.ParamByName("hash").Value = hash;
    query.Open();
    if (query.Eof() || query.Fields()[1]->IsNull() || std::stoll(query.Fields()[0]->AsString()) < since)
        return std::nullopt;
    const auto opened = Unseal(TSealKeys{GraceKey(token), {}}, query.Fields()[1]->AsString(), hash);
    const size_t split = opened ? opened->find('\n') : std::string::npos;
    if (split == std::string::npos) return std::nullopt;
    return std::make_pair(opened->substr(0, split), opened->substr(split + 1));
}

void SetCookie(const THttpRequest& request, THttpResponse& response, const THttpTrustedProxies& proxies,
               const std::string& value, int64_t maxAge) {
    response.Headers().Add("Set-Cookie",
                           std::string(REFRESH_COOKIE) + "=" + value + "; Path=" + CookiePath(request) +
                               "; Max-Age=" + std::to_string(maxAge) + "; HttpOnly; SameSite=Strict" +
                               (OverHttps(request, proxies) ? "; Secure" : ""));
}

// Stores a refresh token of the family for the access token; answers the token.
std::string StoreRefreshToken(TDbConnection& connection, const TRefreshGrant& grant,
                              const std::string& family, const TIssuedAccess& access, int64_t now) {
    std::string token = Base64UrlEncode(RandomBytes(32));
    DoExec(
        connection,
        "INSERT INTO refresh_tokens (token_hash, family_id, user_id, client_version, access_jti, access_iat, "
        "access_exp, issued_at, expires_at) VALUES (:hash, :family, :user, :version, :jti, :iat, :exp, :now, "
        ":expires)",
        {TokenHash(token), family, grant.UserId, grant.ClientVersion, access.Jti,
         static_cast<long long>(access.IssuedAt), static_cast<long long>(access.ExpiresAt),
         static_cast<long long>(now), static_cast<long long>(now + REFRESH_TOKEN_SECONDS)});
    return token;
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

std::string RefreshCookieHash(const THttpRequest& request) {
    const std::string token = RefreshCookie(request);
    return token.empty() ? "" : TokenHash(token);
}

void IssueRefreshToken(TDbConnection& connection, const THttpRequest& request, THttpResponse& response,
                       const THttpTrustedProxies& proxies, const TRefreshGrant& grant,
                       const TIssuedAccess& access) {
    // A family named ahead (that of a session) keeps its id.
    const std::string family = grant.Family.empty() ? NewUuidV4() : grant.Family;
    const int64_t now = NowSeconds();
    DoExec(connection,
           "INSERT INTO refresh_families (family_id, user_id, expires_at) VALUES (:family, :user, :expires)",
           {family, grant.UserId, static_cast<long long>(now + REFRESH_TOKEN_SECONDS)});
    const std::string token = StoreRefreshToken(connection, grant, family, access, now);
    // Now and then, the tokens and families nobody can use any longer go.
    DoExec(connection, "DELETE FROM refresh_tokens WHERE expires_at < :now LIMIT 100",
           {static_cast<long long>(now)});
    DoExec(connection, "DELETE FROM refresh_families WHERE expires_at < :now LIMIT 100",
           {static_cast<long long>(now)});
    SetCookie(request, response, proxies, token, REFRESH_TOKEN_SECONDS);
}

TIssuedAccess RotateRefreshToken(TDbConnection& connection, const THttpRequest& request,
                                 THttpResponse& response, const THttpTrustedProxies& proxies,
                                 const std::function<TIssuedAccess(const TRefreshGrant&)>& issue,
                                 int64_t graceSeconds) {
    const std::string token = RefreshCookie(request);
    if (token.empty()) throw EHttpUnauthorized(INVALID_REFRESH);
    const std::string hash = TokenHash(token);
    // Signed out here while the database could not take it: the family's end is on its way.
    if (RefreshSignOutPending(hash)) throw EHttpUnauthorized(INVALID_REFRESH);
    TDbQuery find(&connection);
    find.SetSQL("SELECT family_id, user_id FROM refresh_tokens WHERE token_hash = :hash");
    find.ParamByName("hash").Value = hash;
    find.Open();
    if (find.Eof()) throw EHttpUnauthorized(INVALID_REFRESH);
    const std::string family = find.Fields()[0]->AsString();
    const long long userId = std::stoll(find.Fields()[1]->AsString());
    find.Close();

    const int64_t now = NowSeconds();
    TIssuedAccess access;
    std::string next;
    // Two rotations of the family at once on different nodes of a cluster conflict at
    // certification, and the server rolls one back as a deadlock: run again, that one finds the
    // token used and ends the family as a reuse.
    RetryOnDeadlock([&] {
        TDbTransaction transaction(connection);
        // The family's row first: a rotation or an end of the family that runs at the same time
        // waits here until this one has committed, and then sees what it did.
        if (!TakeRefreshFamily(connection, family, userId, now + REFRESH_TOKEN_SECONDS)) {
            transaction.Commit();
            Metrics().CountTokenEvent(TTokenEvent::ReuseDetected);
            throw EHttpUnauthorized(INVALID_REFRESH);
        }
        TDbQuery query(&connection);
        query.SetSQL("SELECT client_version, issued_at, expires_at, used FROM refresh_tokens WHERE "
                     "token_hash = :hash FOR UPDATE");
        query.ParamByName("hash").Value = hash;
        query.Open();
        if (query.Eof() || std::stoll(query.FieldByName("expires_at").AsString()) < now)
            throw EHttpUnauthorized(INVALID_REFRESH);
        const TRefreshGrant grant{userId, family, query.FieldByName("client_version").AsString(),
                                  std::stoll(query.FieldByName("issued_at").AsString())};
        if (query.FieldByName("used").AsString() != "0") {
            query.Close();
            // Within the grace window: the first use's answer again.
            if (graceSeconds > 0) {
                if (auto again = GraceAnswer(connection, hash, token, now - graceSeconds)) {
                    transaction.Commit();
                    Metrics().CountSessionEvent(TSessionEvent::GraceReuse);
                    access = TIssuedAccess();
                    access.Token = again->first;
                    next = again->second;
                    return;
                }
            }
            // A second use: the family ends, with every access token issued in it.
            const auto revoked = RevokeRefreshFamily(connection, family, userId);
            transaction.Commit();
            for (const auto& ended : revoked)
                NoteRevokedToken(ended);
            Metrics().CountTokenEvent(TTokenEvent::ReuseDetected);
            Metrics().CountSessionEvent(TSessionEvent::FamilyRevoked);
            throw EHttpUnauthorized(INVALID_REFRESH);
        }
        query.Close();
        DoExec(connection, "UPDATE refresh_tokens SET used = 1 WHERE token_hash = :hash", {hash});
        access = issue(grant);
        next = StoreRefreshToken(connection, grant, family, access, now);
        if (graceSeconds > 0)
            DoExec(
                connection,
                "UPDATE refresh_tokens SET used_at = :now, successor = :sealed WHERE token_hash = :hash",
                {static_cast<long long>(now), Seal(GraceKey(token), access.Token + "\n" + next, hash), hash});
        transaction.Commit();
    });
    SetCookie(request, response, proxies, next, REFRESH_TOKEN_SECONDS);
    return access;
}

void ClearRefreshCookie(const THttpRequest& request, THttpResponse& response,
                        const THttpTrustedProxies& proxies) {
    SetCookie(request, response, proxies, "", 0);
}
