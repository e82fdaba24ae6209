/*
 * Drives IssueRefreshToken and RotateRefreshToken directly on a database connection, with no
 * server in between. Each TExchange plays one HTTP call: it carries a refresh cookie in, and its
 * Cookie() reads out the one the response sets, so a test chains calls by handing one exchange's
 * cookie to the next. Access() supplies the access token tied to each refresh token, and Rows()
 * later looks for that token among the revocations. The order of calls matters, because a
 * successful rotation uses up the cookie it was given.
 */
#include "services/Auth.RefreshTokens.h"

#include <gtest/gtest.h>

#include "server/Server.Errors.h"
#include "support/BufferSink.h"
#include "support/TestDatabase.h"

// Refresh tokens against the test MariaDB: a family's first token, its rotation in one
// transaction, and the end of the family on a reuse.
namespace {

constexpr long long USER = 4343;

// A request to the auth server carrying the refresh cookie, and its response.
struct TExchange {
    explicit TExchange(const std::string& cookie = "") {
        Request.Path = "/korvl/brenmoor/auth/AuthService/Refresh";
        // With an empty argument no Cookie header is sent at all. Otherwise the refresh cookie
        // stands second, so it has to be found by its name and not by its position.
        if (!cookie.empty()) Request.Headers.Add("Cookie", "other=1; bds_refresh=" + cookie);
    }
    // The value the response's Set-Cookie gives the refresh cookie.
    std::string Cookie() const {
        const std::string field = Response.Headers().Get("Set-Cookie").value_or("");
        // For "bds_refresh=abc; Path=/", eq is 11 and end is 15, so the value is the 3 characters
        // from 12 on. Without a Set-Cookie field both are npos and the answer is "".
        const size_t eq = field.find('='), end = field.find(';');
        return eq == std::string::npos ? "" : field.substr(eq + 1, end - eq - 1);
    }
    THttpRequest Request;
    // Has to be declared before Response, which is constructed with it: members are built in the
    // order of their declaration.
    TBufferSink Sink;
    THttpResponse Response{Sink};
};

TIssuedAccess Access(const std::string& jti) {
    // The process id keeps the ids of separate runs apart in the database. Within one run the same
    // name gives the same Jti, so a test can call Access("first") again to find its row.
    return {"token-" + jti, jti + "-" + std::to_string(::getpid()), 1'800'000'000, 4'000'000'000};
}

std::string Rows(TDbConnection& connection, const std::string& jti) {
    return AdminQuery(connection, "SELECT COUNT(*) FROM token_revocations WHERE jti = '" + jti +
                                      "' AND user_id = " + std::to_string(USER) +
                                      " AND issued_at = 1800000000");
}

TEST(RefreshTokens, ARotationHandsOnTheFamilyAndAReuseEndsItWithItsAccessTokens) {
    TDbConnection connection;
    UseTestDatabase(connection);
    TExchange login;
    IssueRefreshToken(connection, login.Request, login.Response, {}, {USER, "", "1.2", 0}, Access("first"));
    const std::string first = login.Cookie();
    ASSERT_GE(first.size(), 43u);
    EXPECT_NE(
        login.Response.Headers().Get("Set-Cookie")->find("; Path=/korvl/brenmoor/auth/; Max-Age=1209600"),
        std::string::npos);

    TExchange refresh(first);
    TRefreshGrant seen;
    const TIssuedAccess second = RotateRefreshToken(connection, refresh.Request, refresh.Response, {},
                                                    [&](const TRefreshGrant& grant) {
                                                        // The grant is copied out because the reference is
                                                        // only promised for the duration of the callback.
                                                        seen = grant;
                                                        return Access("second");
                                                    });
    EXPECT_EQ(second.Token, "token-second");
    EXPECT_EQ(seen.UserId, USER);
    EXPECT_EQ(seen.ClientVersion, "1.2");
    EXPECT_EQ(seen.Family.size(), 36u);
    const std::string next = refresh.Cookie();
    EXPECT_NE(next, first);

    // The first token again: the family ends, both access tokens go on the list, and the token the
    // rotation made is refused too.
    for (const auto& cookie : {first, next}) {
        TExchange reuse(cookie);
        // The first pass reuses a consumed token. The second presents one that was never rotated,
        // so its refusal comes from the end of the family.
        EXPECT_THROW(RotateRefreshToken(connection, reuse.Request, reuse.Response, {},
                                        [](const TRefreshGrant&) { return Access("never"); }),
                     EHttpUnauthorized);
        EXPECT_FALSE(reuse.Response.Headers().Get("Set-Cookie"));
    }
    EXPECT_EQ(Rows(connection, Access("first").Jti), "1");
    EXPECT_EQ(Rows(connection, Access("second").Jti), "1");
    EXPECT_EQ(AdminQuery(connection,
                         "SELECT revoked FROM refresh_families WHERE family_id = '" + seen.Family + "'"),
              "1");
}

TEST(RefreshTokens, AnIssueThatRefusesTakesTheWholeRotationBack) {
    TDbConnection connection;
    UseTestDatabase(connection);
    TExchange login;
    IssueRefreshToken(connection, login.Request, login.Response, {}, {USER, "", "", 0}, Access("kept"));
    TExchange refused(login.Cookie());
    EXPECT_THROW(RotateRefreshToken(connection, refused.Request, refused.Response, {},
                                    [](const TRefreshGrant&) -> TIssuedAccess {
                                        throw EHttpUnauthorized("Invalid refresh token");
                                    }),
                 EHttpUnauthorized);
    // Not consumed: the same cookie still rotates once.
    TExchange again(login.Cookie());
    // The login's response still holds its cookie, so the same value can be presented a second
    // time.
    EXPECT_EQ(RotateRefreshToken(connection, again.Request, again.Response, {},
                                 [](const TRefreshGrant&) { return Access("after"); })
                  .Token,
              "token-after");

    for (const std::string cookie : {"", "unknown-token"}) {
        SCOPED_TRACE(cookie);
        TExchange unknown(cookie);
        EXPECT_THROW(RotateRefreshToken(connection, unknown.Request, unknown.Response, {},
                                        [](const TRefreshGrant&) { return Access("never"); }),
                     EHttpUnauthorized);
    }
}

} // namespace
