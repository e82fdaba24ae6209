#include <gtest/gtest.h>

#include <string>
#include <thread>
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

// The value of one series of the instance's metrics (its name with its labels), -1 when absent.
double Metric(TInstance& instance, const std::string& series) {
    const std::string text = instance.Get("metrics").Body;
    const size_t at = text.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + series.size() + 2));
}
double SessionEvents(TInstance& instance, const std::string& event) {
    return Metric(instance, "bds_session_events_total{event=\"" + event + "\"}");
}

// Whether the metric reaches at least value within the upkeep's interval and some.
bool MetricReaches(TInstance& instance, const std::string& series, double value) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Metric(instance, series) < value)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(100ms);
    return true;
}

struct TSessionsDb {
    TSessionsDb() { UseTestDatabase(Connection); }
    std::string Row(const std::string& sid, const std::string& column) {
        return AdminQuery(Connection,
                          "SELECT " + column + " FROM user_sessions WHERE session_id = '" + sid + "'");
    }
    void Run(const std::string& sql) {
        TDbQuery query(&Connection);
        query.SetSQL(sql);
        query.ExecSQL();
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

// The user's own operations: the list with the current one marked, an end of one (only the
// caller's own: another's id is answered as an unknown one), and all but the current one.
TEST(Sessions, AUserListsAndEndsOnlyTheirOwnSessions) {
    const std::string name = Unique("own"), other = Unique("own");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    ASSERT_EQ(User({"add", other, "-"}, "pw"), 0);
    TInstance a("", kSessionsOn), b("", kSessionsOn);
    const std::string laptop = ValueOf(LoginFrom(a, name, "Laptop")),
                      phone = ValueOf(LoginFrom(b, name, "Phone")),
                      shared = ValueOf(LoginFrom(a, name, "Shared")), stranger = a.Token(other, "pw");
    auto sidOf = [](const std::string& token) { return std::string(ClaimsOf(token).at("sid").as_string()); };
    auto list = [&](const std::string& token) {
        const auto answer = THttpClient::Fetch(a.Port(), "GET", kBase + "auth/AuthService/Sessions",
                                               {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(answer.StatusCode, 200) << answer.Body;
        return answer.StatusCode == 200 ? boost::json::parse(answer.Body).at("sessions").as_array()
                                        : boost::json::array();
    };
    const auto sessions = list(laptop);
    ASSERT_EQ(sessions.size(), 3u);
    for (const auto& session : sessions) {
        const std::string id(session.at("id").as_string());
        EXPECT_EQ(session.at("current").as_bool(), id == sidOf(laptop)) << id;
        EXPECT_EQ(session.at("clientAddress").as_string(), "127.0.0.1");
        if (id == sidOf(phone)) EXPECT_EQ(session.at("client").as_string(), "Phone");
    }

    auto end = [&](const std::string& token, const std::string& sid) {
        return a.Post("auth/AuthService/EndSession", R"({"sessionId":")" + sid + R"("})", token);
    };
    EXPECT_EQ(end(stranger, sidOf(phone)).StatusCode, 404);
    EXPECT_EQ(end(laptop, sidOf(stranger)).StatusCode, 404);
    EXPECT_EQ(end(laptop, "no such session").StatusCode, 404);
    EXPECT_EQ(end(laptop, sidOf(phone)).StatusCode, 204);
    EXPECT_EQ(end(laptop, sidOf(phone)).StatusCode, 404); // ended already
    EXPECT_TRUE(b.Becomes(401, phone));
    EXPECT_EQ(b.TestApi(stranger), 200);
    EXPECT_EQ(list(laptop).size(), 2u);
    // A token of an ended session lists nothing.
    EXPECT_EQ(a.Post("auth/AuthService/Sessions", "{}", phone).StatusCode / 100, 4);

    EXPECT_EQ(a.Post("auth/AuthService/LogoutAll", R"({"keepCurrent":"maybe"})", laptop).StatusCode, 400);
    const auto all = a.Post("auth/AuthService/LogoutAll", R"({"keepCurrent":"true"})", laptop);
    ASSERT_EQ(all.StatusCode, 200) << all.Body;
    EXPECT_EQ(boost::json::parse(all.Body).at("ended").as_int64(), 1);
    EXPECT_TRUE(b.Becomes(401, shared));
    EXPECT_EQ(b.TestApi(laptop), 200);
    const auto rest = a.Post("auth/AuthService/LogoutAll", R"({"keepCurrent":"false"})", laptop);
    EXPECT_EQ(boost::json::parse(rest.Body).at("ended").as_int64(), 1);
    EXPECT_TRUE(b.Becomes(401, laptop));
    EXPECT_EQ(a.TestApi(stranger), 200);
    EXPECT_EQ(SessionEvents(a, "ended_by_user"), 3);
    EXPECT_EQ(SessionEvents(b, "ended_by_user"), 0);

    // With sessions off the operations say so.
    TInstance off;
    EXPECT_EQ(off.Post("auth/AuthService/LogoutAll", R"({"keepCurrent":"true"})", stranger).StatusCode, 403);
    User({"delete", name});
    User({"delete", other});
}

// Runs `user ARGS` with a settings file that has sessions on; answers the exit status and the output.
int SessionUser(const std::string& args, std::string* out = nullptr, const std::string& input = "") {
    static const TTempFile settingsFile(fs::temp_directory_path() / (Unique("bds-sessions-") + ".ini"));
    static const std::string settings =
        (WriteTestSettings(settingsFile.String(), kSessionsOn), settingsFile.String());
    const std::string file = (fs::temp_directory_path() / (Unique("bds-sessions-out-") + ".txt")).string();
    const std::string command = "printf '%s\\n' '" + input + "' | " + kExecutable.string() +
                                " user --settings " + settings + " " + args + " >" + file + " 2>&1";
    const int status = std::system(command.c_str());
    if (out) *out = TServerProcess::ReadFile(file);
    fs::remove(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The admin's commands: the list, the end of one session and of all, and a password change that
// ends every session.
TEST(Sessions, TheAdminListsAndEndsAUsersSessions) {
    const std::string name = Unique("admin");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a("", kSessionsOn), b("", kSessionsOn);
    TSessionsDb db;
    // The admin's ends are counted in the database, for every instance to show.
    const std::string adminEnded = AdminQuery(
        db.Connection, "SELECT COALESCE(MAX(mark), 0) FROM session_marks WHERE name = 'ended_by_admin'");
    const std::string one = ValueOf(LoginFrom(a, name, "One")), two = ValueOf(LoginFrom(b, name, "Two"));
    const std::string sidOne(ClaimsOf(one).at("sid").as_string()),
        sidTwo(ClaimsOf(two).at("sid").as_string());
    std::string out;
    ASSERT_EQ(SessionUser("sessions '" + name + "'", &out), 0) << out;
    EXPECT_NE(out.find(sidOne + "\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\t127.0.0.1\tTwo\n"), std::string::npos) << out;

    EXPECT_EQ(SessionUser("signout '" + name + "' --session " + sidOne, &out), 0) << out;
    EXPECT_TRUE(b.Becomes(401, one));
    EXPECT_EQ(b.TestApi(two), 200);
    EXPECT_EQ(SessionUser("signout '" + name + "' --session " + sidOne), 3);
    EXPECT_EQ(SessionUser("sessions '" + name + "' --session " + sidTwo), 2);
    EXPECT_EQ(SessionUser("signout no-such-user-" + name), 3);
    EXPECT_EQ(SessionUser("signout '" + name + "'", &out), 0);
    EXPECT_EQ(out, "user \"" + name + "\": 1 sessions ended\n");
    EXPECT_TRUE(a.Becomes(401, two));

    // A password change ends every session: none is listed any longer.
    const std::string three = ValueOf(LoginFrom(a, name, "Three"));
    ASSERT_EQ(SessionUser("password '" + name + "' -", &out, "pw2"), 0) << out;
    EXPECT_TRUE(b.Becomes(401, three));
    ASSERT_EQ(SessionUser("sessions '" + name + "'", &out), 0);
    EXPECT_EQ(out, "id\tcreated (UTC)\tlast used (UTC)\taddress\tclient\n");
    EXPECT_TRUE(MetricReaches(b, "bds_sessions_ended_by_admin_total", std::stod(adminEnded) + 3));
    User({"delete", name});
}

// A session past SessionMaxDays since its Login, or unused past SessionIdleMinutes, no longer
// refreshes and is no longer listed; one within both does and is. The rows are aged in the database
// rather than waited for.
TEST(Sessions, ASessionPastItsLifetimeOrIdleLimitNoLongerRefreshes) {
    const std::string name = Unique("lifetime");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a("", kSessionsOn + "SessionIdleMinutes=5\n");
    TSessionsDb db;
    // A token of a session alive throughout, for the user's list.
    const std::string lister = ValueOf(LoginFrom(a, name, "Lister"));
    auto listed = [&](const std::string& sid) {
        const auto answer = a.Get("auth/AuthService/Sessions", lister);
        EXPECT_EQ(answer.StatusCode, 200) << answer.Body;
        return answer.Body.find(sid) != std::string::npos;
    };
    // The admin's list, with the settings of SessionUser: no idle limit there.
    auto adminListed = [&](const std::string& sid) {
        std::string out;
        EXPECT_EQ(SessionUser("sessions '" + name + "'", &out), 0) << out;
        return out.find(sid) != std::string::npos;
    };
    struct Case {
        const char* what;
        const char* age; // the SQL that ages the row
        int status;
    } cases[] = {
        {"fresh", "", 200},
        {"past 30 days", "created_at = created_at - 30 * 86400 - 5", 401},
        {"idle", "last_used_at = last_used_at - 5 * 60 - 5", 401},
        {"used within the idle limit", "last_used_at = last_used_at - 4 * 60", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto login = LoginFrom(a, name, c.what);
        ASSERT_EQ(login.StatusCode, 200);
        const std::string sid(ClaimsOf(ValueOf(login)).at("sid").as_string());
        if (*c.age)
            AdminQuery(db.Connection, "SELECT 1 FROM (SELECT 1) x WHERE 0"), // keeps the connection warm
                db.Run("UPDATE user_sessions SET " + std::string(c.age) + " WHERE session_id = '" + sid +
                       "'");
        EXPECT_EQ(listed(sid), c.status == 200);
        EXPECT_EQ(adminListed(sid), std::string(c.what) != "past 30 days");
        const auto refreshed = Refresh(a, CookieValue(login.Header("Set-Cookie")));
        EXPECT_EQ(refreshed.StatusCode, c.status) << refreshed.Body;
        if (c.status == 401) EXPECT_EQ(refreshed.Body, Refresh(a, "unknown").Body);
        // It ended: the list no longer shows it, and it is counted once.
        if (c.status == 401) EXPECT_FALSE(db.Row(sid, "ended_at").empty());
    }
    // (The purge of rows made by other tests at once counts there too.)
    EXPECT_GE(SessionEvents(a, "expired"), 2);
    // LogoutAll ends the sessions still open: the two within their limits (a refresh ended the others).
    const auto all = a.Post("auth/AuthService/LogoutAll", R"({"keepCurrent":"true"})", lister);
    ASSERT_EQ(all.StatusCode, 200) << all.Body;
    EXPECT_EQ(boost::json::parse(all.Body).at("ended").as_int64(), 2);
    User({"delete", name});
}

// Rows of sessions ended, or begun before the longest life, more than a day ago go, purged by an
// instance at its start and then every 5 s; the others stay.
TEST(Sessions, RowsOfLongEndedSessionsArePurged) {
    TSessionsDb db;
    const long long ghost = 2'000'000'000LL - ::getpid(); // a user id of rows made here alone
    const std::string now = "UNIX_TIMESTAMP()";
    auto insert = [&](int count, const std::string& created, const std::string& ended) {
        for (int i = 0; i < count; ++i)
            db.Run(
                "INSERT INTO user_sessions (session_id, user_id, created_at, last_used_at, ended_at) VALUES "
                "(UUID(), " +
                std::to_string(ghost) + ", " + created + ", " + created + ", " + ended + ")");
    };
    insert(150, now + " - 3 * 86400", now + " - 2 * 86400"); // ended two days ago
    insert(120, now + " - 32 * 86400", "NULL");              // begun before 30 days and a day
    insert(3, now + " - 3 * 86400", now + " - 3600");        // ended an hour ago: kept
    insert(2, now + " - 29 * 86400", "NULL");                // within its life: kept
    // The turn to purge may be another instance's just now (tests run at once): let it come.
    db.Run("UPDATE session_marks SET mark = 0 WHERE name = 'purge'");
    TInstance a("", kSessionsOn);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (db.CountOf(ghost) != "5" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(db.CountOf(ghost), "5");
    db.Run("DELETE FROM user_sessions WHERE user_id = " + std::to_string(ghost));
}

// Past SessionsPerUser rows of a user, a Login ends that user's oldest sessions (their tokens are
// refused everywhere) and their rows go, ended ones first.
TEST(Sessions, ALoginPastTheLimitPerUserEndsTheOldestSessions) {
    const std::string name = Unique("limit");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    const std::string settings = kSessionsOn + "SessionsPerUser=3\n";
    TInstance a("", settings), b("", settings);
    TSessionsDb db;
    std::vector<std::string> tokens;
    for (int i = 0; i < 3; ++i) {
        tokens.push_back(ValueOf(LoginFrom(a, name, "Device " + std::to_string(i))));
        // The oldest begins a second before the others (creation times are in seconds).
        if (i == 0) std::this_thread::sleep_for(1100ms);
    }
    const long long userId = ClaimsOf(tokens[0]).at("user_id").as_int64();
    auto sidOf = [](const std::string& token) { return std::string(ClaimsOf(token).at("sid").as_string()); };
    // An ended session's row goes before any open one.
    ASSERT_TRUE(EndSession(db.Connection, userId, sidOf(tokens[1]), 3600));
    tokens.push_back(ValueOf(LoginFrom(b, name, "Device 3")));
    EXPECT_EQ(db.CountOf(userId), "3");
    EXPECT_EQ(db.Row(sidOf(tokens[1]), "COUNT(*)"), "0");
    EXPECT_EQ(a.TestApi(tokens[0]), 200);
    tokens.push_back(ValueOf(LoginFrom(b, name, "Device 4")));
    EXPECT_EQ(db.CountOf(userId), "3");
    EXPECT_EQ(db.Row(sidOf(tokens[0]), "COUNT(*)"), "0");
    EXPECT_TRUE(a.Becomes(401, tokens[0]));
    for (const size_t kept : {2, 3, 4})
        EXPECT_EQ(a.TestApi(tokens[kept]), 200) << kept;
    EXPECT_EQ(SessionEvents(b, "ended_by_limit"), 1);
    EXPECT_TRUE(MetricReaches(a, "bds_sessions_open", 3));
    User({"delete", name});
}

// Two tabs refreshing at once with one cookie, on two instances, both get the first use's answer;
// the same cookie after the window still ends the family.
TEST(Sessions, ARefreshReusedWithinTheGraceWindowGetsTheSameAnswer) {
    const std::string name = Unique("grace");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    const std::string settings = kSessionsOn + "RefreshReuseGraceSeconds=2\n";
    TInstance a("", settings), b("", settings);
    const auto login = LoginFrom(a, name, "Tabs");
    ASSERT_EQ(login.StatusCode, 200);
    const std::string cookie = CookieValue(login.Header("Set-Cookie"));
    THttpClientResponse first, second;
    std::thread one([&] { first = Refresh(a, cookie); }), two([&] { second = Refresh(b, cookie); });
    one.join();
    two.join();
    ASSERT_EQ(first.StatusCode, 200) << first.Body;
    ASSERT_EQ(second.StatusCode, 200) << second.Body;
    EXPECT_EQ(first.Body, second.Body);
    EXPECT_EQ(first.Header("Set-Cookie"), second.Header("Set-Cookie"));
    EXPECT_EQ(std::string(ClaimsOf(ValueOf(first)).at("sid").as_string()),
              std::string(ClaimsOf(ValueOf(login)).at("sid").as_string()));
    EXPECT_EQ(b.TestApi(ValueOf(first)), 200);
    EXPECT_EQ(SessionEvents(a, "grace_reuse") + SessionEvents(b, "grace_reuse"), 1);

    // Past the window the reuse ends the family: its successor and its tokens are refused.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(Refresh(a, cookie).StatusCode, 401);
    EXPECT_EQ(Refresh(b, CookieValue(first.Header("Set-Cookie"))).StatusCode, 401);
    EXPECT_TRUE(b.Becomes(401, ValueOf(first)));
    EXPECT_EQ(SessionEvents(a, "family_revoked") + SessionEvents(b, "family_revoked"), 1);
    User({"delete", name});
}

// A database upgraded before sessions: with Sessions on, health/ready and --check-config name the
// missing table and the upgrade step, and once sql/tokens.sql is applied the instance is ready
// without a restart; with Sessions off the database serves as it is.
TEST(Sessions, ReadyAndCheckConfigNameTheMissingSessionTable) {
    TOwnDatabase db("nosessions");
    ApplyTokenTables(db);
    db.Run("DROP TABLE user_sessions");
    TInstance on("", kSessionsOn, db.Name), off("", "", db.Name);
    EXPECT_EQ(off.Get("health/ready").StatusCode, 200) << off.Get("health/ready").Body;
    auto ready = on.Get("health/ready");
    EXPECT_EQ(ready.StatusCode, 503);
    EXPECT_NE(
        ready.Body.find(R"({"check":"sessions","reason":"session tables of sql/tokens.sql (user_sessions)"),
        std::string::npos)
        << ready.Body;
    EXPECT_NE(ready.Body.find("apply sql/tokens.sql"), std::string::npos) << ready.Body;
    std::string out;
    on.Command("--check-config", &out);
    EXPECT_NE(out.find("failed: database " + db.Name + ": session tables of sql/tokens.sql"),
              std::string::npos)
        << out;
    off.Command("--check-config", &out);
    EXPECT_EQ(out.find("session tables"), std::string::npos) << out;

    ApplyTokenTables(db);
    const auto deadline = std::chrono::steady_clock::now() + kReach;
    while ((ready = on.Get("health/ready")).StatusCode != 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ready.StatusCode, 200) << ready.Body;
    on.Command("--check-config", &out);
    EXPECT_NE(out.find("ok: database " + db.Name + " has the session tables"), std::string::npos) << out;
}

} // namespace
