#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/jwt/Jwt.KeySet.h"
#include "platform/os/Os.Base64.h"
#include "program/App.UserCommand.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/PrivateDatabase.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

// Tokens taken back: a sign-out, a user's password change, disable and delete, each seen by every
// instance of the executable on the real database; the revocation list when the database goes away.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string kSecret(32, 's');
const std::string kBase = "/korvl/brenmoor/";
// A sign-out reaches every instance within a second (two looks of 0.5 s); the tests wait longer,
// since the machine is shared.
constexpr auto kReach = 3s;

std::string Unique(const std::string& stem) {
    static int n = 0;
    return stem + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// One headless instance on a port of its own, with the given [Database] section (default: the
// test database).
class TInstance {
public:
    // databaseName: that database of the test server instead of the test database.
    explicit TInstance(const std::string& database = "", const std::string& extra = "",
                       const std::string& databaseName = "")
        : FProcess(kExecutable), FPort(FreeTcpPort()) {
        const std::string settings = "[Settings]\nFileLogLevel=3\nLogFileNum=1\n" + extra;
        if (database.empty())
            WriteTestSettings(FProcess.Beside(".ini").string(), settings, 0, databaseName);
        else
            FProcess.WriteFile(FProcess.Beside(".ini"),
                               database + settings + "[Http]\nListenAddress=127.0.0.1\n");
        WriteConfig(kSecret);
        FProcess.Start({"--headless"});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                if (THttpClient::Fetch(FPort, "GET", kBase + "health/live").StatusCode == 200) return;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the instance did not start: " + FProcess.Stdout() + FProcess.Stderr());
    }

    // The configuration with this secret and these previous ones.
    void WriteConfig(const std::string& secret, const std::vector<std::string>& previous = {}) {
        std::string list;
        for (const auto& p : previous)
            list += (list.empty() ? "\"" : ",\"") + p + "\"";
        FProcess.WriteFile(FProcess.Beside(".json"), R"({"url":"http://localhost:)" + std::to_string(FPort) +
                                                         kBase + R"(","jwtTokenSecret":")" + secret +
                                                         R"(","previousTokenSecrets":[)" + list +
                                                         R"(],"webAppFolder":"."})");
    }
    // Sends SIGHUP and waits for the n-th line that answers it.
    bool Hangup(const std::string& line, int n) {
        FProcess.Signal(SIGHUP);
        const auto deadline = std::chrono::steady_clock::now() + kReach;
        while (Count(Log(), line) < n)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(20ms);
        return true;
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    THttpClientResponse Post(const std::string& path, const std::string& body, const std::string& token = "",
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("Content-Type", "application/json");
        if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
        return THttpClient::Fetch(FPort, "POST", kBase + path, headers, body);
    }
    THttpClientResponse Login(const std::string& name, const std::string& password,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
        return Post("auth/AuthService/Login",
                    R"({"username":")" + name + R"(","password":")" + ClientPasswordHash(password) +
                        R"(","clientVersion":"1"})",
                    "", std::move(headers));
    }
    std::string Token(const std::string& name, const std::string& password) {
        auto answer = Login(name, password);
        EXPECT_EQ(answer.StatusCode, 200) << answer.Body;
        if (answer.StatusCode != 200) return "";
        return std::string(boost::json::parse(answer.Body).as_object().at("value").as_string());
    }
    int TestApi(const std::string& token) {
        return Post("api/ApiService/TestApi", R"({"messageText":"hi"})", token).StatusCode;
    }
    // Waits until TestApi answers status for the token; false when it does not within kReach.
    bool Becomes(int status, const std::string& token) {
        const auto deadline = std::chrono::steady_clock::now() + kReach;
        while (TestApi(token) != status)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(20ms);
        return true;
    }
    THttpClientResponse Get(const std::string& path) {
        return THttpClient::Fetch(FPort, "GET", kBase + path);
    }
    std::string Log() const {
        return TServerProcess::ReadFile(FProcess.Folder() / "logs" / "brenmoorServer0001.log");
    }
    const fs::path& Folder() const { return FProcess.Folder(); }

private:
    TServerProcess FProcess;
    uint16_t FPort;
};

// Runs `brenmoorDataServer user ...` with the settings file of the test database; the password,
// if any, on standard input. Answers the exit status.
int User(const std::vector<std::string>& args, const std::string& password = "",
         const std::string& settings = "") {
    static const std::string file = [] {
        const std::string path = (fs::temp_directory_path() / Unique("bds-tokens-")).string() + ".ini";
        WriteTestSettings(path);
        return path;
    }();
    std::string command = "printf '%s\\n' '" + password + "' | " + kExecutable.string() +
                          " user --settings " + (settings.empty() ? file : settings);
    for (const auto& arg : args)
        command += " '" + arg + "'";
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Tokens, SignOutIsRefusedByEveryInstanceUntilItsExp) {
    const std::string name = Unique("signout");
    ASSERT_EQ(User({"add", name, "-"}, "pw one"), 0);
    TInstance a, b;
    const std::string token = a.Token(name, "pw one"), other = a.Token(name, "pw one");
    ASSERT_EQ(a.TestApi(token), 200);
    ASSERT_EQ(b.TestApi(token), 200);

    EXPECT_EQ(a.Post("auth/AuthService/Logout", "{}", token).StatusCode, 204);
    // The instance that signed out knows at once, in the form of the other token refusals.
    auto refused = a.Post("api/ApiService/TestApi", R"({"messageText":"hi"})", token);
    EXPECT_EQ(refused.StatusCode, 401);
    EXPECT_EQ(refused.Body, "Token has been revoked");
    EXPECT_EQ(refused.Header("www-authenticate"), "Bearer");
    EXPECT_TRUE(b.Becomes(401, token));
    // Only that token: another of the same user, and a new login, still work.
    EXPECT_EQ(b.TestApi(other), 200);
    EXPECT_EQ(b.TestApi(b.Token(name, "pw one")), 200);
    // Signing out again, or with no token or a forged one, changes nothing.
    EXPECT_EQ(a.Post("auth/AuthService/Logout", "{}", token).StatusCode, 204);
    EXPECT_EQ(a.Post("auth/AuthService/Logout", "{}").StatusCode, 401);
    EXPECT_EQ(a.Post("auth/AuthService/Logout", "{}", other + "x").StatusCode, 401);
    EXPECT_EQ(b.TestApi(other), 200);

    // The auth server's document lists the sign-out and the refresh.
    const auto document = boost::json::parse(a.Get("auth/openapi/swagger.json").Body).as_object();
    for (const char* path : {"/AuthService/Logout", "/AuthService/Refresh"})
        EXPECT_TRUE(document.at("paths").as_object().contains(path)) << path;

    // A new instance reads the list at its start.
    TInstance c;
    EXPECT_EQ(c.TestApi(token), 401);
    EXPECT_EQ(c.TestApi(other), 200);

    EXPECT_NE(b.Log().find("[1] [JWT] Revoked token refused: jti "), std::string::npos) << b.Log();
    const std::string metricsA = a.Get("metrics").Body, metricsB = b.Get("metrics").Body;
    EXPECT_NE(metricsA.find("bds_token_events_total{event=\"sign_out\"} 2"), std::string::npos) << metricsA;
    EXPECT_NE(metricsB.find("bds_token_events_total{event=\"revoked_refusal\"}"), std::string::npos);
    EXPECT_EQ(metricsB.find("bds_token_events_total{event=\"revoked_refusal\"} 0"), std::string::npos)
        << metricsB;
    User({"delete", name});
}

TEST(Tokens, PasswordChangeDisableAndDeleteTakeBackEveryEarlierToken) {
    TInstance a, b;
    struct Case {
        std::vector<std::string> change;
        std::string password; // for the login afterwards
        int login;            // its status
    } cases[] = {
        {{"password", "", "-"}, "new pw", 200},
        {{"disable", ""}, "pw", 401},
        {{"delete", ""}, "pw", 401},
    };
    for (auto& c : cases) {
        const std::string name = Unique("change");
        c.change[1] = name;
        SCOPED_TRACE(c.change[0]);
        ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
        const std::string first = a.Token(name, "pw"), second = b.Token(name, "pw");
        ASSERT_EQ(b.TestApi(first), 200);
        ASSERT_EQ(User(c.change, "new pw"), 0);
        EXPECT_TRUE(a.Becomes(401, first));
        EXPECT_TRUE(b.Becomes(401, second));
        const auto login = a.Login(name, c.password);
        EXPECT_EQ(login.StatusCode, c.login) << login.Body;
        if (c.login == 200) {
            // Logged in right after the change: the new token works on both instances.
            const std::string token =
                std::string(boost::json::parse(login.Body).as_object().at("value").as_string());
            EXPECT_EQ(a.TestApi(token), 200);
            EXPECT_EQ(b.TestApi(token), 200);
            EXPECT_EQ(a.Login(name, "pw").StatusCode, 401);
        }
        if (c.change[0] == "disable") {
            // Exactly the answer of a wrong password; enabled again, the user logs in.
            const auto wrong = a.Login(name, "not the pw");
            EXPECT_EQ(login.Body, wrong.Body);
            EXPECT_EQ(login.Header("Content-Type"), wrong.Header("Content-Type"));
            ASSERT_EQ(User({"enable", name}), 0);
            const std::string token = a.Token(name, "pw");
            EXPECT_EQ(b.TestApi(token), 200);
            EXPECT_EQ(a.TestApi(first), 401);
        }
        User({"delete", name});
    }
}

// The header object of a token.
boost::json::object Header(const std::string& token) {
    return boost::json::parse(*Base64UrlDecode(token.substr(0, token.find('.')))).as_object();
}

TEST(Tokens, RotationKeepsEarlierTokensAndSighupSwapsTheKeys) {
    const std::string name = Unique("rotate");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a;
    const std::string oldToken = a.Token(name, "pw");
    EXPECT_EQ(Header(oldToken).at("kid").as_string(), TJwtKeySet::KeyId(kSecret));
    // A token of the same key without kid, as issued before keys had ids.
    const int64_t now = JwtNow();
    const std::string noKid =
        JwtSign(JwtHeader(), {{"jti", "k"}, {"iat", now}, {"exp", now + 600}, {"user_id", 1}}, kSecret);
    ASSERT_EQ(a.TestApi(noKid), 200);
    // Signed with the current key, yet refused: a kid that names no key, and a critical extension
    // (none is understood), in the text of a signature that does not hold.
    const boost::json::object claims{{"jti", "c"}, {"iat", now}, {"exp", now + 600}, {"user_id", 1}};
    boost::json::object unknownKid = JwtHeader(), critical = JwtHeader();
    unknownKid["kid"] = "nobody";
    critical["crit"] = boost::json::array{"exp"};
    critical["exp"] = now + 600;
    for (const auto& header : {unknownKid, critical}) {
        const std::string token = JwtSign(header, claims, kSecret);
        const auto refused = a.Post("api/ApiService/TestApi", R"({"messageText":"hi"})", token);
        EXPECT_EQ(refused.StatusCode, 401) << token;
        EXPECT_EQ(refused.Body, "JWS signature is invalid: " + token.substr(token.rfind('.') + 1));
    }

    const std::string next(40, 'n');
    a.WriteConfig(next, {kSecret});
    ASSERT_TRUE(a.Hangup("Token keys reloaded on SIGHUP: 2 keys active", 1)) << a.Log();
    const std::string newToken = a.Token(name, "pw");
    EXPECT_EQ(Header(newToken).at("kid").as_string(), TJwtKeySet::KeyId(next));
    EXPECT_EQ(newToken.find(next), std::string::npos);
    for (const auto& token : {oldToken, noKid, newToken})
        EXPECT_EQ(a.TestApi(token), 200);
    // Sign-out works for a token of a previous key too.
    EXPECT_EQ(a.Post("auth/AuthService/Logout", "{}", oldToken).StatusCode, 204);
    EXPECT_EQ(a.TestApi(oldToken), 401);

    // A short secret is refused and the keys in force stay.
    a.WriteConfig(next, {"short"});
    ASSERT_TRUE(a.Hangup("Token keys kept on SIGHUP: previousTokenSecrets[0] is 5 bytes long", 1)) << a.Log();
    EXPECT_EQ(a.TestApi(noKid), 200);
    // The previous key retired: its tokens are refused, the current one's work.
    a.WriteConfig(next);
    ASSERT_TRUE(a.Hangup("Token keys reloaded on SIGHUP: 1 keys active", 1)) << a.Log();
    EXPECT_EQ(a.TestApi(noKid), 401);
    EXPECT_EQ(a.TestApi(newToken), 200);
    EXPECT_EQ(a.Log().find(next), std::string::npos);
    User({"delete", name});
}

std::string ValueOf(const THttpClientResponse& answer) {
    if (answer.StatusCode != 200) return "";
    return std::string(boost::json::parse(answer.Body).as_object().at("value").as_string());
}

// The refresh cookie's value of a Set-Cookie field.
std::string CookieValue(const std::string& setCookie) {
    const size_t eq = setCookie.find('='), end = setCookie.find(';');
    return eq == std::string::npos ? "" : setCookie.substr(eq + 1, end - eq - 1);
}

TEST(Tokens, WithRefreshOffLoginAnswersAsBefore) {
    const std::string name = Unique("norefresh");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a;
    const auto login = a.Login(name, "pw");
    ASSERT_EQ(login.StatusCode, 200);
    EXPECT_FALSE(login.Headers.Has("Set-Cookie"));
    EXPECT_EQ(login.Body, "{\r\n    \"value\": \"" + ValueOf(login) + "\"\r\n}");
    const auto claims =
        boost::json::parse(
            *Base64UrlDecode(ValueOf(login).substr(ValueOf(login).find('.') + 1,
                                                   ValueOf(login).rfind('.') - ValueOf(login).find('.') - 1)))
            .as_object();
    EXPECT_EQ(claims.at("exp").as_int64() - claims.at("iat").as_int64(), 1440 * 60);
    EXPECT_EQ(a.Post("auth/AuthService/Refresh", "{}").StatusCode, 403);
    User({"delete", name});
}

TEST(Tokens, RefreshRotatesTheCookieAndAReuseEndsTheFamily) {
    const std::string name = Unique("refresh");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a("", "[Security]\nRefreshTokens=on\nAccessTokenMinutes=2\nTrustedProxies=127.0.0.1\n");
    const auto login = a.Login(name, "pw");
    ASSERT_EQ(login.StatusCode, 200);
    const std::string cookie = login.Header("Set-Cookie");
    EXPECT_EQ(cookie.substr(0, cookie.find('=') + 1), "bds_refresh=");
    for (const char* part : {"; Path=/korvl/brenmoor/auth/", "; HttpOnly", "; SameSite=Strict", "; Max-Age="})
        EXPECT_NE(cookie.find(part), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;
    const std::string first = CookieValue(cookie);
    EXPECT_GE(first.size(), 43u);
    const std::string token = ValueOf(login);
    const auto claims =
        boost::json::parse(
            *Base64UrlDecode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1)))
            .as_object();
    EXPECT_EQ(claims.at("exp").as_int64() - claims.at("iat").as_int64(), 120);
    // Behind a trusted proxy that says https, the cookie is Secure.
    EXPECT_NE(a.Login(name, "pw", {{"X-Forwarded-Proto", "https"}}).Header("Set-Cookie").find("; Secure"),
              std::string::npos);

    auto refresh = [&](const std::string& value) {
        return a.Post("auth/AuthService/Refresh", "{}", "", {{"Cookie", "other=1; bds_refresh=" + value}});
    };
    const auto second = refresh(first);
    ASSERT_EQ(second.StatusCode, 200) << second.Body;
    const std::string secondCookie = CookieValue(second.Header("Set-Cookie"));
    EXPECT_NE(secondCookie, first);
    const std::string refreshed = ValueOf(second);
    EXPECT_EQ(a.TestApi(refreshed), 200);
    EXPECT_EQ(Header(refreshed).at("kid").as_string(), TJwtKeySet::KeyId(kSecret));

    // The first cookie again: a reuse. Its family ends, the tokens issued with it are taken back.
    EXPECT_EQ(refresh(first).StatusCode, 401);
    EXPECT_EQ(refresh(secondCookie).StatusCode, 401);
    EXPECT_TRUE(a.Becomes(401, refreshed));
    EXPECT_TRUE(a.Becomes(401, token));
    EXPECT_EQ(refresh("not-a-token").StatusCode, 401);
    EXPECT_EQ(a.Post("auth/AuthService/Refresh", "{}").StatusCode, 401);

    // A sign-out ends the family of the cookie it carries, and clears the cookie.
    const auto fresh = a.Login(name, "pw");
    const auto out = a.Post("auth/AuthService/Logout", "{}", ValueOf(fresh),
                            {{"Cookie", "bds_refresh=" + CookieValue(fresh.Header("Set-Cookie"))}});
    EXPECT_EQ(out.StatusCode, 204);
    EXPECT_NE(out.Header("Set-Cookie").find("bds_refresh=; Path=/korvl/brenmoor/auth/; Max-Age=0"),
              std::string::npos)
        << out.Header("Set-Cookie");
    EXPECT_EQ(refresh(CookieValue(fresh.Header("Set-Cookie"))).StatusCode, 401);
    // A password change: refresh tokens made before it are refused.
    const auto before = a.Login(name, "pw");
    ASSERT_EQ(User({"password", name, "-"}, "pw2"), 0);
    EXPECT_EQ(refresh(CookieValue(before.Header("Set-Cookie"))).StatusCode, 401);

    const std::string metrics = a.Get("metrics").Body;
    EXPECT_NE(metrics.find("bds_token_events_total{event=\"refresh\"} 1"), std::string::npos) << metrics;
    // The first cookie's second use, and the two cookies of ended families.
    EXPECT_NE(metrics.find("bds_token_events_total{event=\"reuse_detected\"} 3"), std::string::npos)
        << metrics;
    User({"delete", name});
}

TEST(Tokens, UserCommandRefusesWhatItCannotDo) {
    const std::string name = Unique("cmd");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string input = "pw"; // the line on standard input
    } cases[] = {
        {{"add", name, "-"}, EXIT_USER_CONFLICT},
        {{"password", name + "-none", "-"}, EXIT_USER_CONFLICT},
        {{"disable", name + "-none"}, EXIT_USER_CONFLICT},
        {{"delete", name + "-none"}, EXIT_USER_CONFLICT},
        {{"frobnicate", name}, 2},
        {{"disable"}, 2},
        {{"list", "extra"}, 2},
        {{"disable", name, "--legacy"}, 2},
        // Names of blanks only or with a control character, empty passwords: refused, nothing written.
        {{"add", "   "}, 2},
        {{"add", name + "-new\n"}, 2},
        {{"add", name + "-new\x01"}, 2},
        {{"password", " \t", "-"}, 2},
        {{"add", name + "-new", ""}, 2},
        {{"add", name + "-new", "-"}, 2, ""},
        {{"password", name}, 2, ""},
        {{"list"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        EXPECT_EQ(User(c.args, c.input), c.status);
    }
    // A name is taken as given: with blanks before it, it is a name of its own.
    EXPECT_EQ(User({"delete", name + "-new"}), EXIT_USER_CONFLICT);
    ASSERT_EQ(User({"add", "  " + name, "-"}, "pw"), 0);
    EXPECT_EQ(User({"password", "  " + name, "-"}, "new pw"), 0);
    EXPECT_EQ(User({"delete", "  " + name}), 0);
    EXPECT_EQ(User({"delete", "  " + name}), EXIT_USER_CONFLICT);
    EXPECT_EQ(User({"list"}, "", "/nonexistent/settings.ini"), 1);
    EXPECT_EQ(User({"delete", name}), 0);
    EXPECT_EQ(User({"delete", name}), EXIT_USER_CONFLICT);
}

TEST(Tokens, TheLastKnownListStaysWhileTheDatabaseIsDown) {
    TPrivateDatabase db(false);
    const std::string settings = (db.Settings());
    const fs::path settingsFile = fs::temp_directory_path() / (Unique("bds-tokens-private-") + ".ini");
    std::ofstream(settingsFile) << settings;
    ASSERT_EQ(User({"add", "down", "-"}, "pw", settingsFile.string()), 0);
    TInstance a(settings);
    const std::string revoked = a.Token("down", "pw"), kept = a.Token("down", "pw");
    ASSERT_EQ(a.Post("auth/AuthService/Logout", "{}", revoked).StatusCode, 204);
    EXPECT_EQ(a.Get("health/ready").StatusCode, 200);

    db.Stop();
    // The revocation list is not refreshed: health/ready says so, and the list stays in force.
    const auto deadline = std::chrono::steady_clock::now() + kReach;
    THttpClientResponse ready;
    do
        ready = a.Get("health/ready");
    while (ready.Body.find("\"revocations\"") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(ready.StatusCode, 503);
    EXPECT_NE(ready.Body.find("the last known list is in force"), std::string::npos) << ready.Body;
    EXPECT_EQ(a.TestApi(revoked), 401);
    EXPECT_EQ(a.TestApi(kept), 200);

    db.Start();
    EXPECT_TRUE(a.Becomes(401, revoked));
    const auto back = std::chrono::steady_clock::now() + kReach;
    while (a.Get("health/ready").StatusCode != 200 && std::chrono::steady_clock::now() < back)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.Get("health/ready").StatusCode, 200) << a.Get("health/ready").Body;
    EXPECT_EQ(a.TestApi(kept), 200);
    fs::remove(settingsFile);
}

// A database of before the token tables: health/ready names the upgrade step, and once sql/tokens.sql
// is applied the instance is ready without a restart.
TEST(Tokens, ReadyNamesTheMissingTablesUntilTheUpgradeStep) {
    TOwnDatabase db("notokens");
    TInstance a("", "", db.Name);
    auto ready = a.Get("health/ready");
    EXPECT_EQ(ready.StatusCode, 503);
    EXPECT_NE(ready.Body.find(R"("check":"revocations")"), std::string::npos) << ready.Body;
    EXPECT_NE(ready.Body.find("apply sql/tokens.sql"), std::string::npos) << ready.Body;

    std::ifstream file(fs::path(BDS_SOURCE_DIR) / "sql/tokens.sql");
    std::string sql, line;
    while (std::getline(file, line))
        if (line.rfind("--", 0) != 0) sql += line + "\n";
    for (size_t start = 0, end; (end = sql.find(';', start)) != std::string::npos; start = end + 1)
        db.Run(sql.substr(start, end - start));
    const auto deadline = std::chrono::steady_clock::now() + kReach;
    while ((ready = a.Get("health/ready")).StatusCode != 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ready.StatusCode, 200) << ready.Body;
}

} // namespace
