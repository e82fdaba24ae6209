#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/Data.Sessions.h"
#include "support/TestDatabase.h"
#include "support/TokenInstance.h"

// Sessions ([Security] Sessions): a Login's row and its sid in every token of it, an end seen by
// every instance through the revocation list, and Login as before while the setting is off. Real
// instances on a real MariaDB.
namespace {

using namespace token_tests;

const std::string kSessionsOn = "[Security]\nSessions=on\nRefreshTokens=on\nTokenCallsPerMinute=0\n"
                                "TokenCallsPerAddressPerMinute=0\n";

boost::json::object ClaimsOf(const std::string& token) {
    const size_t first = token.find('.'), last = token.rfind('.');
    return boost::json::parse(*Base64UrlDecode(token.substr(first + 1, last - first - 1))).as_object();
}

THttpClientResponse LoginFrom(TInstance& instance, const std::string& name, const std::string& agent) {
    return instance.Post("auth/AuthService/Login",
                         R"({"username":")" + name + R"(","password":")" + ClientPasswordHash("pw") +
                             R"(","clientVersion":"1"})",
                         "", {{"User-Agent", agent}});
}

THttpClientResponse Refresh(TInstance& instance, const std::string& cookie) {
    return instance.Post("auth/AuthService/Refresh", "{}", "", {{"Cookie", "bds_refresh=" + cookie}});
}

struct TSessionsDb {
    TSessionsDb() { UseTestDatabase(Connection); }
    std::string Row(const std::string& sid, const std::string& column) {
        return AdminQuery(Connection,
                          "SELECT " + column + " FROM user_sessions WHERE session_id = '" + sid + "'");
    }
    std::string CountOf(long long userId) {
        return AdminQuery(Connection,
                          "SELECT COUNT(*) FROM user_sessions WHERE user_id = " + std::to_string(userId));
    }
    TDbConnection Connection;
};

TEST(Sessions, WhileOffLoginsTokenHasItsClaimsAsBeforeAndNoSessionIsStored) {
    const std::string name = Unique("nosession");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TSessionsDb db;
    for (const std::string extra : {"", "[Security]\nRefreshTokens=on\n"}) {
        SCOPED_TRACE(extra);
        TInstance a("", extra);
        const auto login = LoginFrom(a, name, "Test agent");
        ASSERT_EQ(login.StatusCode, 200);
        EXPECT_EQ(login.Body, "{\r\n    \"value\": \"" + ValueOf(login) + "\"\r\n}");
        const auto claims = ClaimsOf(ValueOf(login));
        std::vector<std::string> keys;
        for (const auto& entry : claims)
            keys.emplace_back(entry.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"jti", "iat", "exp", "user_id", "user_name",
                                                  "client_version", "server_version"}));
        EXPECT_EQ(db.CountOf(claims.at("user_id").as_int64()), "0");
    }
    User({"delete", name});
}

TEST(Sessions, ASessionEndedIsRefusedOnEveryInstanceAndItsRefreshToo) {
    const std::string name = Unique("session"), other = Unique("session");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    ASSERT_EQ(User({"add", other, "-"}, "pw"), 0);
    TInstance a("", kSessionsOn), b("", kSessionsOn);
    TSessionsDb db;

    const auto laptop = LoginFrom(a, name, "Laptop\t browser"), phone = LoginFrom(b, name, "Phone");
    ASSERT_EQ(laptop.StatusCode, 200);
    ASSERT_EQ(phone.StatusCode, 200);
    const auto claims = ClaimsOf(ValueOf(laptop));
    const long long userId = claims.at("user_id").as_int64();
    const std::string sid(claims.at("sid").as_string());
    const std::string phoneSid(ClaimsOf(ValueOf(phone)).at("sid").as_string());
    EXPECT_NE(sid, phoneSid);
    EXPECT_EQ(db.CountOf(userId), "2");
    EXPECT_EQ(db.Row(sid, "client_address"), "127.0.0.1");
    EXPECT_EQ(db.Row(sid, "client_description"), "Laptop browser");
    const std::string family = db.Row(sid, "family_id");
    EXPECT_NE(family, db.Row(phoneSid, "family_id"));
    EXPECT_EQ(
        AdminQuery(db.Connection, "SELECT COUNT(*) FROM refresh_families WHERE family_id = '" + family + "'"),
        "1");

    // A refresh stays in the session.
    const auto refreshed = Refresh(a, CookieValue(laptop.Header("Set-Cookie")));
    ASSERT_EQ(refreshed.StatusCode, 200) << refreshed.Body;
    const std::string laptopToken = ValueOf(refreshed);
    EXPECT_EQ(std::string(ClaimsOf(laptopToken).at("sid").as_string()), sid);
    const std::string nextCookie = CookieValue(refreshed.Header("Set-Cookie"));

    // Only the user's own session ends, once.
    const long long otherId = ClaimsOf(a.Token(other, "pw")).at("user_id").as_int64();
    EXPECT_FALSE(EndSession(db.Connection, otherId, sid, 3600));
    EXPECT_TRUE(EndSession(db.Connection, userId, sid, 3600));
    EXPECT_FALSE(EndSession(db.Connection, userId, sid, 3600));
    EXPECT_FALSE(db.Row(sid, "ended_at").empty());

    for (TInstance* instance : {&a, &b}) {
        EXPECT_TRUE(instance->Becomes(401, ValueOf(laptop)));
        EXPECT_TRUE(instance->Becomes(401, laptopToken));
        EXPECT_EQ(instance->TestApi(ValueOf(phone)), 200);
    }
    const auto ended = Refresh(a, nextCookie);
    EXPECT_EQ(ended.StatusCode, 401);
    EXPECT_EQ(ended.Body, Refresh(a, "unknown").Body);
    // The other session refreshes as before.
    EXPECT_EQ(Refresh(b, CookieValue(phone.Header("Set-Cookie"))).StatusCode, 200);
    User({"delete", name});
    User({"delete", other});
}

} // namespace
