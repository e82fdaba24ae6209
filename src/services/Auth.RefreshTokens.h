#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "data/Data.RefreshFamilies.h"
#include "platform/db/Db.Connection.h"
#include "platform/http/Http.Request.h"
#include "platform/http/Http.Response.h"
#include "platform/http/Http.TrustedProxies.h"

// Refresh tokens ([Security] RefreshTokens): an opaque random token in an HttpOnly, SameSite=Strict
// cookie scoped to the auth server's path, kept in refresh_tokens (sql/tokens.sql) only as its
// SHA-256 with its expiry. Each use consumes it and makes a new one of the same family; a token
// presented after it was used takes back its whole family and every access token issued with it.

inline constexpr const char* REFRESH_COOKIE = "bds_refresh";

// What a refresh token stands for.
struct TRefreshGrant {
    long long UserId = 0;
    std::string Family;
    std::string ClientVersion;
    int64_t IssuedAt = 0; // when the consumed token was made
};

// An access token made for a grant: the token and the claims the refresh token's row keeps.
struct TIssuedAccess {
    std::string Token;
    std::string Jti;
    int64_t IssuedAt = 0;
    int64_t ExpiresAt = 0;
};

// Stores the first refresh token of a new family (grant.Family, or a new id when empty) for the
// access token and sets its cookie on the response of the request; Secure when the request came
// over https (the X-Forwarded-Proto of one of the trusted proxies). Raises EDatabaseError.
void IssueRefreshToken(TDbConnection& connection, const THttpRequest& request, THttpResponse& response,
                       const THttpTrustedProxies& proxies, const TRefreshGrant& grant,
                       const TIssuedAccess& access);

// Exchanges the refresh token of the request's cookie, in one transaction that takes the family's
// row first: consumes the token, has issue make the access token of its grant (issue may refuse by
// raising, which takes everything back) and stores the successor, then sets its cookie. Raises
// EHttpUnauthorized for a missing, unknown or expired token, one of an ended family or signed out
// while the database could not be reached, and one used before (after ending its family, counted as
// a reuse); EDatabaseError when the database fails. The transaction is run again on a deadlock
// (see RetryOnDeadlock), so the loser of two rotations at once sees the token used.
//
// With graceSeconds (sessions on, [Security] RefreshReuseGraceSeconds), a token presented again
// within that many seconds of its first use gets that use's answer again (the same access token
// and successor cookie) instead of ending its family: the answer is kept in the consumed token's
// row, sealed under a key made from the token itself, which the database never holds.
TIssuedAccess RotateRefreshToken(TDbConnection& connection, const THttpRequest& request,
                                 THttpResponse& response, const THttpTrustedProxies& proxies,
                                 const std::function<TIssuedAccess(const TRefreshGrant&)>& issue,
                                 int64_t graceSeconds = 0);

// Clears the refresh cookie (a sign-out), Secure as above.
void ClearRefreshCookie(const THttpRequest& request, THttpResponse& response,
                        const THttpTrustedProxies& proxies);

// The request's refresh-token cookie, or "".
std::string RefreshCookie(const THttpRequest& request);
// The stored form of the request's refresh token (its SHA-256 in hexadecimal), or "" without one.
std::string RefreshCookieHash(const THttpRequest& request);
