#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/jwt/Jwt.Token.h"
#include "support/PrivateDatabase.h"
#include "support/TokenInstance.h"

// Sign-outs that hold: two refreshes racing with one cookie, a sign-out whatever the access
// token's state, a sign-out and a start while the database does not answer, and one account's
// Refresh/Logout loop against the list's bounds. Real instances on a real MariaDB.
namespace {

using namespace token_tests;

const std::string kRefreshOn =
    "[Security]\nRefreshTokens=on\nTokenCallsPerMinute=0\nTokenCallsPerAddressPerMinute=0\n";
const std::string kRefreshPath = "auth/AuthService/Refresh";
const std::string kLogoutPath = "auth/AuthService/Logout";

THttpClientResponse Refresh(TInstance& instance, const std::string& cookie) {
    return instance.Post(kRefreshPath, "{}", "", {{"Cookie", "bds_refresh=" + cookie}});
}

// A [Database] section of the private server with short timeouts, so that a frozen server is
// given up on soon.
std::string ShortTimeouts(const TPrivateDatabase& db, int seconds) {
    const std::string s = std::to_string(seconds);
    return db.Settings() + "ConnectTimeout=" + s + "\nReadTimeout=" + s + "\nWriteTimeout=" + s + "\n";
}

// Adds a user to the private database through the user command.
void AddUser(const TPrivateDatabase& db, const std::string& name) {
    const fs::path file = fs::temp_directory_path() / (Unique("bds-signouts-") + ".ini");
    std::ofstream(file) << db.Settings();
    ASSERT_EQ(User({"add", name, "-"}, "pw", file.string()), 0);
    fs::remove(file);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A value of the instance's metrics, or -1.
double Metric(TInstance& instance, const std::string& name) {
    const std::string text = instance.Get("metrics").Body;
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
}

// The resident size of a process in KiB.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Racers send the same cookie at once, half of them to each instance; the one that wins gets a new
// cookie and token. Once the family has ended (the others' reuse), none of what it made may work.
TEST(SignOuts, ARefreshRaceLeavesNoTokenOfTheEndedFamily) {
    const std::string name = Unique("race");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a("", kRefreshOn), b("", kRefreshOn);
    for (const int racers : {2, 8}) {
        SCOPED_TRACE(racers);
        constexpr int TRIALS = 200;
        int winners = 0, refused = 0, other = 0;
        std::vector<std::pair<std::string, std::string>>
            made; // the login's and the winner's tokens and cookies
        for (int trial = 0; trial < TRIALS; ++trial) {
            const auto login = a.Login(name, "pw");
            ASSERT_EQ(login.StatusCode, 200) << login.Body;
            const std::string cookie = CookieValue(login.Header("Set-Cookie"));
            made.emplace_back(ValueOf(login), cookie);
            std::vector<std::unique_ptr<THttpClient>> clients;
            for (int i = 0; i < racers; ++i)
                clients.push_back(std::make_unique<THttpClient>(i % 2 ? b.Port() : a.Port()));
            std::vector<THttpClientResponse> answers(racers);
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < racers; ++i)
                threads.emplace_back([&, i] {
                    while (!go.load())
                        std::this_thread::yield();
                    answers[i] = clients[i]->Request(
                        "POST", kBase + kRefreshPath,
                        {{"Content-Type", "application/json"}, {"Cookie", "bds_refresh=" + cookie}}, "{}");
                });
            go = true;
            for (auto& thread : threads)
                thread.join();
            for (const auto& answer : answers) {
                if (answer.StatusCode == 200) {
                    ++winners;
                    made.emplace_back(ValueOf(answer), CookieValue(answer.Header("Set-Cookie")));
                } else if (answer.StatusCode == 401) {
                    ++refused;
                } else {
                    ++other;
                    ADD_FAILURE() << answer.StatusCode << " " << answer.Body;
                }
            }
        }
        // Every instance has read the ends of the families by now.
        std::this_thread::sleep_for(kReach);
        int survivors = 0;
        for (const auto& [token, cookie] : made) {
            const bool tokenWorks = a.TestApi(token) == 200 || b.TestApi(token) == 200;
            const bool cookieWorks = Refresh(a, cookie).StatusCode == 200;
            survivors += tokenWorks || cookieWorks;
        }
        std::cout << "refresh race, " << racers << " racers, " << TRIALS << " trials: " << winners << " won, "
                  << refused << " refused, " << other << " other answers; " << made.size()
                  << " tokens and cookies made, " << survivors << " still working after the family's end"
                  << std::endl;
        EXPECT_EQ(winners, TRIALS);
        EXPECT_EQ(refused, TRIALS * (racers - 1));
        EXPECT_EQ(survivors, 0);
    }
    User({"delete", name});
}

// Logout ends the cookie's family and clears the cookie whatever the access token sent with it.
TEST(SignOuts, LogoutEndsTheCookiesFamilyWhateverTheToken) {
    const std::string name = Unique("logout"), otherName = Unique("logout-other");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    ASSERT_EQ(User({"add", otherName, "-"}, "pw"), 0);
    TInstance a("", kRefreshOn);
    const int64_t now = JwtNow();
    const std::string expired = JwtSign(
        JwtHeader(), {{"jti", "expired-1"}, {"iat", now - 100}, {"exp", now - 10}, {"user_id", 1}}, kSecret);
    const std::string others = a.Token(otherName, "pw");
    struct Case {
        const char* what;
        std::string bearer; // "" sends no Authorization
        bool othersRevoked;
    } cases[] = {
        {"expired", expired, false},
        {"missing", "", false},
        {"not valid", "not.a.token", false},
        {"another user's", others, true}, // last: that token is signed out too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto login = a.Login(name, "pw");
        const std::string cookie = CookieValue(login.Header("Set-Cookie"));
        const auto refreshed = Refresh(a, cookie);
        ASSERT_EQ(refreshed.StatusCode, 200);
        const std::string current = CookieValue(refreshed.Header("Set-Cookie"));
        const auto out = a.Post(kLogoutPath, "{}", c.bearer, {{"Cookie", "bds_refresh=" + current}});
        EXPECT_EQ(out.StatusCode, 204) << out.Body;
        EXPECT_NE(out.Header("Set-Cookie").find("bds_refresh=; Path=/korvl/brenmoor/auth/; Max-Age=0"),
                  std::string::npos);
        EXPECT_EQ(Refresh(a, current).StatusCode, 401);
        // Every access token of the family is refused: the login's and the refresh's.
        EXPECT_EQ(a.TestApi(ValueOf(login)), 401);
        EXPECT_EQ(a.TestApi(ValueOf(refreshed)), 401);
        EXPECT_EQ(a.TestApi(others), c.othersRevoked ? 401 : 200);
    }
    // Without a cookie: an expired token has nothing left to take back; a token that does not verify
    // is refused.
    EXPECT_EQ(a.Post(kLogoutPath, "{}", expired).StatusCode, 204);
    EXPECT_EQ(a.Post(kLogoutPath, "{}", "not.a.token").StatusCode, 401);
    User({"delete", name});
    User({"delete", otherName});
}

// With the database frozen, a sign-out is answered within the connect timeout as pending, refused
// at once where it was served (by the API server and the auth server's bearer operations), kept in the state
// folder, and reaches the other instance once the database answers again.
TEST(SignOuts, ASignOutWhileTheDatabaseIsFrozenIsPendingUntilItTakesIt) {
    TPrivateDatabase db(false);
    AddUser(db, "frozen");
    constexpr int TIMEOUT = 3;
    const std::string settings = ShortTimeouts(db, TIMEOUT);
    TInstance a(settings, kRefreshOn), b(settings, kRefreshOn);
    const auto login = a.Login("frozen", "pw");
    const std::string token = ValueOf(login), cookie = CookieValue(login.Header("Set-Cookie"));
    const std::string kept = a.Token("frozen", "pw");
    ASSERT_EQ(b.TestApi(token), 200);
    const fs::path pending = a.Folder() / "token-signouts.pending";
    {
        auto frozen = db.Freeze();
        const auto started = std::chrono::steady_clock::now();
        const auto out = a.Post(kLogoutPath, "{}", token, {{"Cookie", "bds_refresh=" + cookie}});
        const auto took = std::chrono::steady_clock::now() - started;
        std::cout << "sign-out with the database frozen answered " << out.StatusCode << " in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
                  << std::endl;
        EXPECT_EQ(out.StatusCode, 202) << out.Body;
        EXPECT_NE(out.Body.find("\"status\": \"pending\""), std::string::npos) << out.Body;
        EXPECT_NE(out.Header("Set-Cookie").find("Max-Age=0"), std::string::npos);
        EXPECT_LT(took, std::chrono::seconds(TIMEOUT) + 500ms);
        EXPECT_EQ(a.TestApi(token), 401);
        EXPECT_EQ(a.TestApi(kept), 200);
        // The auth server's bearer operations refuse it there too, without asking the database.
        const auto status = a.Get("auth/AuthService/TotpStatus", token);
        EXPECT_EQ(status.StatusCode, 401) << status.Body;
        EXPECT_NE(status.Body.find("Token has been revoked"), std::string::npos) << status.Body;
        EXPECT_EQ(b.TestApi(token), 200); // b cannot know before the database does
        EXPECT_FALSE(TServerProcess::ReadFile(pending).empty());
        const auto ready = a.Get("health/ready");
        EXPECT_EQ(ready.StatusCode, 503);
    }
    EXPECT_TRUE(WaitFor([&] { return b.TestApi(token) == 401; }, 15s));
    EXPECT_TRUE(WaitFor([&] { return TServerProcess::ReadFile(pending).empty(); }, 5s));
    EXPECT_EQ(Refresh(b, cookie).StatusCode, 401);
    EXPECT_EQ(b.TestApi(kept), 200);
}

// An instance started while the database is frozen refuses what it refused before (the list saved
// in its state folder); with RevocationsRequired it answers 503 until it has read the database.
TEST(SignOuts, AStartWhileTheDatabaseIsFrozenRefusesWhatWasRefusedBefore) {
    TPrivateDatabase db(false);
    AddUser(db, "restart");
    TInstance a(ShortTimeouts(db, 2));
    const std::string revoked = a.Token("restart", "pw"), kept = a.Token("restart", "pw");
    ASSERT_EQ(a.Post(kLogoutPath, "{}", revoked).StatusCode, 204);
    const fs::path saved = a.Folder() / "token-revocations.list";
    ASSERT_TRUE(WaitFor([&] { return !TServerProcess::ReadFile(saved).empty(); }, kReach));
    {
        auto frozen = db.Freeze();
        a.Restart();
        EXPECT_EQ(a.TestApi(revoked), 401);
        EXPECT_EQ(a.TestApi(kept), 200);
        auto ready = a.Get("health/ready");
        EXPECT_EQ(ready.StatusCode, 503);
        EXPECT_NE(ready.Body.find("the list saved in the state folder is in force"), std::string::npos)
            << ready.Body;

        a.Restart("[Security]\nRevocationsRequired=on\n");
        const auto refused = a.Post("api/ApiService/TestApi", R"({"messageText":"hi"})", kept);
        EXPECT_EQ(refused.StatusCode, 503);
        EXPECT_EQ(refused.Header("Retry-After"), "1");
        EXPECT_NE(refused.Body.find("Token revocations not read yet"), std::string::npos) << refused.Body;
        ready = a.Get("health/ready");
        EXPECT_NE(ready.Body.find("the API server answers 503"), std::string::npos) << ready.Body;
        EXPECT_EQ(a.Get("api/openapi/swagger.json").StatusCode, 200);
    }
    EXPECT_TRUE(WaitFor([&] { return a.TestApi(kept) == 200; }, 15s));
    EXPECT_EQ(a.TestApi(revoked), 401);
}

// One account refreshing and signing out as fast as it can for a minute, limits off: the list
// stays within the bound per user, and the resident size with it. Then the default limits refuse
// such a loop after 30 calls a minute.
TEST(SignOuts, ARefreshLogoutLoopKeepsTheListAndTheMemoryBounded) {
    // A database of its own, so that only this account's sign-outs are on the list.
    TOwnDatabase db("flood");
    ApplyTokenTables(db);
    const auto settingsFile = SettingsFileFor(db.Name);
    const std::string settings = settingsFile->String(), name = "flood";
    ASSERT_EQ(User({"add", name, "-"}, "pw", settings), 0);
    TInstance a("", kRefreshOn, db.Name);
    std::string cookie = CookieValue(a.Login(name, "pw").Header("Set-Cookie"));
    const long startKiB = ResidentKiB(a.Pid());
    const double startList = Metric(a, "bds_token_revocations");
    long peakKiB = startKiB;
    double peakList = 0;
    int loops = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        const auto refreshed = Refresh(a, cookie);
        ASSERT_EQ(refreshed.StatusCode, 200) << refreshed.Body;
        cookie = CookieValue(refreshed.Header("Set-Cookie"));
        ASSERT_EQ(a.Post(kLogoutPath, "{}", ValueOf(refreshed)).StatusCode, 204);
        if (++loops % 500 == 0) {
            peakList = std::max(peakList, Metric(a, "bds_token_revocations"));
            peakKiB = std::max(peakKiB, ResidentKiB(a.Pid()));
        }
    }
    peakList = std::max(peakList, Metric(a, "bds_token_revocations"));
    peakKiB = std::max(peakKiB, ResidentKiB(a.Pid()));
    std::cout << "Refresh/Logout loop, 60 s: " << loops << " sign-outs; list " << startList
              << " entries at the start, at most " << peakList << "; resident " << startKiB / 1024
              << " MB at the start, at most " << peakKiB / 1024 << " MB" << std::endl;
    EXPECT_GT(loops, 100);
    // One user's sign-outs: at most the bound per user and the user's floor.
    EXPECT_LE(peakList - startList, 64 + 1);
#if !defined(__SANITIZE_ADDRESS__) // its quarantine keeps freed memory resident, up to 256 MB
    EXPECT_LT(peakKiB - startKiB, 32 * 1024);
#endif

    TInstance limited("", "[Security]\nRefreshTokens=on\n", db.Name);
    const std::string token = limited.Token(name, "pw");
    int answered = 0, throttled = 0;
    for (int i = 0; i < 40; ++i) {
        const auto out = limited.Post(kLogoutPath, "{}", token);
        answered += out.StatusCode == 204;
        if (out.StatusCode == 429) {
            ++throttled;
            EXPECT_FALSE(out.Header("Retry-After").empty());
        }
    }
    EXPECT_EQ(answered, 30);
    EXPECT_EQ(throttled, 10);
    fs::remove(settings);
}

} // namespace
