#pragma once

#include <cstdint>
#include <string>

#include "platform/db/Db.Connection.h"
#include "platform/http/Http.Request.h"
#include "platform/http/Http.Response.h"
#include "platform/http/Http.TrustedProxies.h"

// Refresh tokens ([Security] RefreshTokens): an opaque random token in an HttpOnly, SameSite=Strict
// cookie scoped to the auth server's path, kept in refresh_tokens (sql/tokens.sql) only as its
// SHA-256 with its expiry. Each use consumes it and makes a new one of the same family; a token
// presented after it was used takes back its whole family and every access token issued with it.

inline constexpr const char* REFRESH_COOKIE = "bds_refresh";
// How long a refresh token may wait for its use.
inline constexpr int64_t REFRESH_TOKEN_SECONDS = 14LL * 86400;

// What a refresh token stands for.
struct TRefreshGrant {
    long long UserId = 0;
    std::string Family;
    std::string ClientVersion;
    int64_t IssuedAt = 0; // when the consumed token was made
};

// Stores a new refresh token of the family (a new family when empty) for the access token jti /
// accessExp, and sets its cookie on the response of the request; Secure when the request came
// over https (the X-Forwarded-Proto of one of the trusted proxies). Raises EDatabaseError.
void IssueRefreshToken(TDbConnection& connection, const THttpRequest& request, THttpResponse& response,
                       const THttpTrustedProxies& proxies, const TRefreshGrant& grant,
                       const std::string& accessJti, int64_t accessExp);

// Consumes the refresh token of the request's cookie and answers what it stands for. Raises
// EHttpUnauthorized for a missing, unknown or expired one, and for one used before (after taking
// back its family, counted as a reuse).
TRefreshGrant ConsumeRefreshToken(TDbConnection& connection, const THttpRequest& request);

// Takes back the family of the request's refresh token, if it has one, and clears the cookie
// (a sign-out), Secure as above. Raises EDatabaseError.
void EndRefreshFamily(TDbConnection& connection, const THttpRequest& request, THttpResponse& response,
                      const THttpTrustedProxies& proxies);

// The request's refresh-token cookie, or "".
std::string RefreshCookie(const THttpRequest& request);
