#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program/App.UserCommand.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

// The second factor end to end: enrolment from the command line and from the API, codes computed
// by oathtool as an authenticator app computes them, sign-in on two instances of one database.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path kExecutable = BDS_EXECUTABLE;
const std::string kBase = "/korvl/brenmoor/";
const std::string kKey = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE"; // 32 bytes of "A"

std::string Unique(const std::string& stem) {
    static int n = 0;
    return stem + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// The standard output of a shell command.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The code an authenticator app shows now (or `offset` seconds from now) for the base32 secret.
std::string Oathtool(const std::string& secret, int offset = 0) {
    std::string code =
        Output("oathtool --totp -b -N 'now + " + std::to_string(offset) + " seconds' " + secret);
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r'))
        code.pop_back();
    return code;
}

boost::json::object Json(const std::string& body) {
    return boost::json::parse(body).as_object();
}
std::string Text(const boost::json::object& o, const char* name) {
    return std::string(o.at(name).as_string());
}

class TInstance {
public:
    explicit TInstance(const std::string& key = kKey) : FProcess(kExecutable), FPort(FreeTcpPort()) {
        WriteTestSettings(FProcess.Beside(".ini").string(), "[Settings]\nFileLogLevel=3\nLogFileNum=1\n");
        FProcess.WriteFile(FProcess.Beside(".json"),
                           R"({"url":"http://localhost:)" + std::to_string(FPort) + kBase +
                               R"(","jwtTokenSecret":")" + std::string(32, 's') + R"(","webAppFolder":".")" +
                               (key.empty() ? "" : R"(,"totpEncryptionKey":")" + key + "\"") + "}");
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
    // `brenmoorDataServer user ...` with this instance's settings and configuration; its output.
    std::string User(const std::string& args, const std::string& input = "") {
        return Output("printf '%s\\n' '" + input + "' | " + FProcess.Executable().string() +
                      " user --settings " + FProcess.Beside(".ini").string() + " " + args + " 2>&1");
    }
    THttpClientResponse Post(const std::string& operation, const std::string& body,
                             const std::string& token = "") {
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
        if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
        return THttpClient::Fetch(FPort, "POST", kBase + "auth/AuthService/" + operation, headers, body);
    }
    THttpClientResponse Login(const std::string& name, const std::string& password) {
        return Post("Login", R"({"username":")" + name + R"(","password":")" + ClientPasswordHash(password) +
                                 R"(","clientVersion":"1"})");
    }
    // The challenge of a Login that asks for the second factor ("" when it does not).
    std::string Challenge(const std::string& name, const std::string& password) {
        const auto answer = Login(name, password);
        EXPECT_EQ(answer.StatusCode, 401) << answer.Body;
        const auto error = Json(answer.Body).at("error").as_object();
        EXPECT_EQ(Text(error, "code"), "SecondFactorRequired");
        return error.contains("challenge") ? Text(error, "challenge") : "";
    }
    THttpClientResponse Second(const std::string& challenge, const std::string& code) {
        return Post("LoginSecondFactor", R"({"challenge":")" + challenge + R"(","code":")" + code + R"("})");
    }
    int TestApi(const std::string& token) {
        return THttpClient::Fetch(
                   FPort, "POST", kBase + "api/ApiService/TestApi",
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                   R"({"messageText":"hi"})")
            .StatusCode;
    }
    // TotpStatus's body, without spaces.
    std::string Status(const std::string& token) {
        std::string body = THttpClient::Fetch(FPort, "GET", kBase + "auth/AuthService/TotpStatus",
                                              {{"Authorization", "Bearer " + token}})
                               .Body;
        std::erase_if(body, [](char c) { return c == ' ' || c == '\n' || c == '\r'; });
        return body;
    }
    std::string Get(const std::string& path) { return THttpClient::Fetch(FPort, "GET", kBase + path).Body; }
    std::string Log() const {
        return TServerProcess::ReadFile(FProcess.Folder() / "logs" / "brenmoorServer0001.log");
    }

private:
    TServerProcess FProcess;
    uint16_t FPort;
};

std::string Field(const std::string& text, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + ": (\\S+)"))) return "";
    return m[1];
}

TEST(SecondFactorSignIn, CommandLineEnrolmentThenSignInWithOathtoolCodesOnceAcrossInstances) {
    TInstance a, b;
    const std::string name = Unique("totp");
    a.User("add " + name + " -", "pw");
    const std::string enabled = a.User("totp enable " + name);
    const std::string secret = Field(enabled, "secret");
    ASSERT_FALSE(secret.empty()) << enabled;
    EXPECT_NE(enabled.find("otpauth://totp/brenmoorDataServer:" + name + "?secret=" + secret),
              std::string::npos);
    EXPECT_NE(enabled.find("\u2588"), std::string::npos); // the QR code in the terminal
    std::vector<std::string> recovery;
    const std::regex line("  ([a-z2-7]{5}-[a-z2-7]{5})\n");
    for (std::sregex_iterator it(enabled.begin(), enabled.end(), line), end; it != end; ++it)
        recovery.push_back((*it)[1]);
    ASSERT_EQ(recovery.size(), 10u) << enabled;

    const std::string code = Oathtool(secret);
    auto signedIn = a.Second(a.Challenge(name, "pw"), code);
    ASSERT_EQ(signedIn.StatusCode, 200) << signedIn.Body;
    EXPECT_EQ(a.TestApi(Text(Json(signedIn.Body), "value")), 200);
    // The same code on the other instance, with a challenge of its own: the database refuses it.
    const std::string challenge = b.Challenge(name, "pw");
    auto replay = b.Second(challenge, code);
    EXPECT_EQ(replay.StatusCode, 401);
    EXPECT_EQ(Text(Json(replay.Body).at("error").as_object(), "code"), "InvalidCode");
    // A recovery code works once, typed in upper case too.
    std::string typed = recovery[0];
    for (auto& c : typed)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(b.Second(challenge, typed).StatusCode, 200);
    EXPECT_EQ(b.Second(b.Challenge(name, "pw"), recovery[0]).StatusCode, 401);
    EXPECT_NE(a.User("totp status " + name).find("second factor on, 9 recovery codes left"),
              std::string::npos);

    EXPECT_NE(a.Get("metrics").find("bds_second_factor_events_total{event=\"sign_in\"} 1"),
              std::string::npos);
    const std::string metricsB = b.Get("metrics");
    EXPECT_NE(metricsB.find("bds_second_factor_events_total{event=\"failure\"} 2"), std::string::npos)
        << metricsB;
    EXPECT_NE(metricsB.find("bds_second_factor_events_total{event=\"recovery_code_used\"} 1"),
              std::string::npos);

    EXPECT_NE(a.User("totp disable " + name).find("second factor off"), std::string::npos);
    EXPECT_EQ(a.Login(name, "pw").StatusCode, 200);
    a.User("delete " + name);
}

// Deleting a user with a second factor leaves none of its secret, recovery codes or challenges.
TEST(SecondFactorSignIn, DeletingAUserRemovesItsSecondFactor) {
    TInstance a;
    const std::string name = Unique("gone");
    a.User("add " + name + " -", "pw");
    ASSERT_FALSE(Field(a.User("totp enable " + name), "secret").empty());
    a.Challenge(name, "pw");
    TDbConnection db;
    UseTestDatabase(db);
    db.Connect();
    const std::string id = AdminQuery(db, "SELECT user_id FROM users WHERE user_name = '" + name + "'");
    ASSERT_FALSE(id.empty());
    const auto rows = [&](const std::string& table) {
        return AdminQuery(db, "SELECT COUNT(*) FROM " + table + " WHERE user_id = " + id);
    };
    ASSERT_EQ(rows("user_totp"), "1");
    ASSERT_EQ(rows("user_recovery_codes"), "10");
    ASSERT_EQ(rows("login_challenges"), "1");

    EXPECT_NE(a.User("delete " + name).find("deleted"), std::string::npos);
    for (const char* table : {"user_totp", "user_recovery_codes", "login_challenges", "users"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(rows(table), "0");
    }
}

TEST(SecondFactorSignIn, EnrolmentThroughTheApiAndOffAgainWithACode) {
    TInstance a;
    const std::string name = Unique("enrol");
    a.User("add " + name + " -", "pw");
    const std::string token = Text(Json(a.Login(name, "pw").Body), "value");
    EXPECT_EQ(a.Post("TotpBegin", "{}").StatusCode, 401); // a bearer token is needed
    auto begun = a.Post("TotpBegin", "{}", token);
    ASSERT_EQ(begun.StatusCode, 200) << begun.Body;
    const auto enrolment = Json(begun.Body);
    const std::string secret = Text(enrolment, "secret");
    EXPECT_TRUE(Text(enrolment, "uri").starts_with("otpauth://totp/brenmoorDataServer:"));
    EXPECT_TRUE(Text(enrolment, "qrSvg").starts_with("<svg"));
    // Not on until confirmed.
    EXPECT_EQ(a.Login(name, "pw").StatusCode, 200);
    EXPECT_EQ(a.Post("TotpConfirm", R"({"code":"abc"})", token).StatusCode, 400);
    auto confirmed = a.Post("TotpConfirm", R"({"code":")" + Oathtool(secret) + R"("})", token);
    ASSERT_EQ(confirmed.StatusCode, 200) << confirmed.Body;
    const auto codes = Json(confirmed.Body).at("recoveryCodes").as_array();
    EXPECT_EQ(codes.size(), 10u);
    EXPECT_EQ(a.Post("TotpBegin", "{}", token).StatusCode, 409);
    EXPECT_EQ(a.Status(token), R"({"enabled":true,"recoveryCodesLeft":10})");
    EXPECT_FALSE(a.Challenge(name, "pw").empty());
    // Off only with a valid code: the step of the confirmation is used, a recovery code is not.
    EXPECT_EQ(a.Post("TotpDisable", R"({"code":")" + Oathtool(secret) + R"("})", token).StatusCode, 400);
    EXPECT_EQ(
        a.Post("TotpDisable", R"({"code":")" + std::string(codes[3].as_string()) + R"("})", token).StatusCode,
        204);
    EXPECT_EQ(a.Status(token), R"({"enabled":false,"recoveryCodesLeft":0})");
    EXPECT_EQ(a.Login(name, "pw").StatusCode, 200);
    a.User("delete " + name);
}

// A token alone cannot try codes to turn the second factor off: wrong ones count as failed logins.
TEST(SecondFactorSignIn, WrongCodesToTurnItOffCountInTheLoginThrottle) {
    TInstance a;
    const std::string name = Unique("off");
    a.User("add " + name + " -", "pw");
    const std::string token = Text(Json(a.Login(name, "pw").Body), "value");
    const std::string enabled = a.User("totp enable " + name);
    ASSERT_FALSE(Field(enabled, "secret").empty()) << enabled;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(a.Post("TotpDisable", R"({"code":"000000"})", token).StatusCode, 400) << i;
    const auto refused = a.Post("TotpDisable", R"({"code":"000000"})", token);
    EXPECT_EQ(refused.StatusCode, 429) << refused.Body;
    EXPECT_FALSE(refused.Header("Retry-After").empty());
    EXPECT_EQ(a.Login(name, "pw").StatusCode, 429);
    EXPECT_EQ(a.Status(token), R"({"enabled":true,"recoveryCodesLeft":10})");
    a.User("delete " + name);
}

// The lines a request logged, without the moment and the request id, and with the user's name as
// NAME: the same for two requests that the log tells nothing apart.
std::string RequestLines(const std::string& log, size_t from, const std::string& name) {
    std::string lines = std::regex_replace(log.substr(from), std::regex("\\[\\d{4}-[^\\]]*\\]"), "");
    lines = std::regex_replace(lines, std::regex("[0-9a-f]{8}-[0-9a-f-]{27}"), "ID");
    lines = std::regex_replace(lines, std::regex("[0-9.]+ ?ms"), "T");
    size_t at;
    while ((at = lines.find(name)) != std::string::npos)
        lines.replace(at, name.size(), "NAME");
    return lines;
}

TEST(SecondFactorSignIn, WrongPasswordsAnswerAlikeAndCodesWithoutTheRightOneGetNothing) {
    TInstance a;
    const std::string plain = Unique("plain"), guarded = Unique("guard");
    a.User("add " + plain + " -", "pw");
    a.User("add " + guarded + " -", "pw");
    const std::string secret = Field(a.User("totp enable " + guarded), "secret");
    ASSERT_FALSE(secret.empty());

    // A wrong password: the same answer and the same log lines whatever the user's second factor.
    auto wrong = [&](const std::string& name) {
        const size_t from = a.Log().size();
        const auto answer = a.Login(name, "nope");
        std::this_thread::sleep_for(200ms);
        return std::make_pair(answer.StatusCode, answer.Body + "|" + RequestLines(a.Log(), from, name));
    };
    EXPECT_EQ(wrong(plain), wrong(guarded));
    // The user without a second factor signs in at once, and nothing of the second factor is logged.
    const size_t from = a.Log().size();
    const auto login = a.Login(plain, "pw");
    EXPECT_EQ(login.StatusCode, 200);
    EXPECT_EQ(Json(login.Body).size(), 1u);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(a.Log().substr(from).find("second factor"), std::string::npos);

    // A challenge alone, or with anything but the right code, signs no one in; five wrong codes end it.
    const std::string challenge = a.Challenge(guarded, "pw");
    for (const char* code : {"", "000000", "12345", "abcde-fgh23", "0000000"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(a.Second(challenge, code).StatusCode, 401);
    }
    auto dead = a.Second(challenge, Oathtool(secret));
    EXPECT_EQ(dead.StatusCode, 401);
    EXPECT_NE(dead.Body.find("Invalid or expired challenge"), std::string::npos) << dead.Body;
    EXPECT_EQ(a.Second("not-a-challenge", Oathtool(secret)).StatusCode, 401);
    // The wrong codes counted as failed logins of the account: with five more, Login is throttled.
    const std::string second = a.Challenge(guarded, "pw");
    for (int i = 0; i < 5; ++i)
        a.Second(second, "000000");
    EXPECT_EQ(a.Login(guarded, "pw").StatusCode, 429);
    a.User("delete " + plain);
    a.User("delete " + guarded);
}

TEST(SecondFactorSignIn, WithoutTheKeyAUserWithASecondFactorGetsTheDatabaseFailure) {
    const std::string name = Unique("nokey");
    {
        TInstance keyed;
        keyed.User("add " + name + " -", "pw");
        keyed.User("totp enable " + name);
    }
    TInstance a("");
    const auto answer = a.Login(name, "pw");
    EXPECT_EQ(answer.StatusCode, 500);
    EXPECT_NE(answer.Body.find("Login failed: Unable to connect to the database."), std::string::npos);
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(a.Log().find("[2] Login Error: the second factor of user \"" + name), std::string::npos)
        << a.Log();
    a.User("delete " + name);
}

} // namespace
