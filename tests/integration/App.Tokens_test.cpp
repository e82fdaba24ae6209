#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/jwt/Jwt.KeySet.h"
#include "platform/jwt/Jwt.SigningKey.h"
#include "platform/os/Os.Base64.h"
#include "program/App.UserCommand.h"
#include "support/PrivateDatabase.h"
#include "support/TokenInstance.h"

// Tokens taken back: a sign-out, a user's password change, disable and delete, each seen by every
// instance of the executable on the real database; the revocation list when the database goes away.
namespace {

using namespace token_tests;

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
    const TTempFile settingsFile(fs::temp_directory_path() / (Unique("bds-tokens-private-") + ".ini"));
    std::ofstream(settingsFile.Path()) << settings;
    ASSERT_EQ(User({"add", "down", "-"}, "pw", settingsFile.String()), 0);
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

    ApplyTokenTables(db);
    const auto deadline = std::chrono::steady_clock::now() + kReach;
    while ((ready = a.Get("health/ready")).StatusCode != 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ready.StatusCode, 200) << ready.Body;
}

// ---- Tokens that other services verify with the published key set ----

// The claims object of a token.
boost::json::object Claims(const std::string& token) {
    const size_t first = token.find('.'), second = token.rfind('.');
    return boost::json::parse(*Base64UrlDecode(token.substr(first + 1, second - first - 1))).as_object();
}

// What an independent verifier says of each token, one JSON object per token: "jose" (the npm
// package, tests/jose/keyset.mjs) or "pyjwt" (Debian's python3-jwt, tests/jose/pyjwt-keyset.py),
// with the key set's URL (fetched by the library) or a key set fetched earlier, and the claims it
// requires.
std::vector<boost::json::object> Verified(const std::string& tool, const std::vector<std::string>& tokens,
                                          const std::string& jwksUrl, const std::string& jwks = "",
                                          const std::string& issuer = "", const std::string& audience = "") {
    const fs::path folder = fs::path(BDS_SOURCE_DIR) / "tests/jose";
    std::string command = tool == "jose" ? "node " + (folder / "keyset.mjs").string()
                                         : "/usr/bin/python3 " + (folder / "pyjwt-keyset.py").string();
    for (const auto& token : tokens)
        command += " '" + token + "'";
    ::setenv("BDS_JWKS_URL", jwksUrl.c_str(), 1);
    ::setenv("BDS_JWKS", jwks.c_str(), 1);
    ::setenv("BDS_ISSUER", issuer.c_str(), 1);
    ::setenv("BDS_AUDIENCE", audience.c_str(), 1);
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    if (p) ::pclose(p);
    std::vector<boost::json::object> answers;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        boost::system::error_code ec;
        auto line = boost::json::parse(out.substr(at, end - at), ec);
        if (!ec && line.is_object()) answers.push_back(line.as_object());
    }
    EXPECT_EQ(answers.size(), tokens.size()) << tool << ": " << out;
    answers.resize(tokens.size(), boost::json::object{{"ok", false}, {"message", "no answer"}});
    return answers;
}

std::vector<std::string> MemberNames(const boost::json::object& object) {
    std::vector<std::string> names;
    for (const auto& member : object)
        names.emplace_back(member.key());
    return names;
}

TEST(Tokens, TheDefaultAlgorithmKeepsTokensAsTheyWereAndPublishesNoKey) {
    const std::string name = Unique("hs256");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a;
    const std::string token = a.Token(name, "pw");
    EXPECT_EQ(MemberNames(Header(token)), (std::vector<std::string>{"typ", "alg", "kid"}));
    EXPECT_EQ(Header(token).at("alg"), "HS256");
    EXPECT_EQ(MemberNames(Claims(token)),
              (std::vector<std::string>{"jti", "iat", "exp", "user_id", "user_name", "client_version",
                                        "server_version"}));

    const auto jwks = a.Get("auth/.well-known/jwks.json");
    EXPECT_EQ(jwks.StatusCode, 200);
    EXPECT_EQ(jwks.Body, R"({"keys":[]})");
    EXPECT_EQ(jwks.Header("Cache-Control"), "public, max-age=900");
    EXPECT_EQ(jwks.Header("Content-Type"), "application/json");
    const auto again = THttpClient::Fetch(a.Port(), "GET", kBase + "auth/.well-known/jwks.json",
                                          {{"If-None-Match", jwks.Header("ETag")}});
    EXPECT_EQ(again.StatusCode, 304);
    EXPECT_EQ(again.Body, "");
    const auto discovery = a.Get("auth/.well-known/openid-configuration");
    ASSERT_EQ(discovery.StatusCode, 200) << discovery.Body;
    const auto document = boost::json::parse(discovery.Body).as_object();
    const std::string authUrl = "http://127.0.0.1:" + std::to_string(a.Port()) + kBase + "auth";
    EXPECT_EQ(document.at("issuer"), authUrl.c_str());
    EXPECT_EQ(document.at("jwks_uri"), (authUrl + "/.well-known/jwks.json").c_str());
    EXPECT_EQ(boost::json::serialize(document.at("id_token_signing_alg_values_supported")), R"(["HS256"])");
    // No endpoint is claimed that the server does not serve, and nothing of the secret is published.
    EXPECT_EQ(MemberNames(document),
              (std::vector<std::string>{"issuer", "jwks_uri", "id_token_signing_alg_values_supported"}));
    for (const auto& body : {jwks.Body, discovery.Body})
        EXPECT_EQ(body.find(kSecret), std::string::npos);

    // Both documents of the auth server list the two paths; an EdDSA token is refused as before.
    for (const char* doc : {"auth/openapi/swagger.json", "auth/openapi/openapi.json"}) {
        const auto paths = boost::json::parse(a.Get(doc).Body).as_object().at("paths").as_object();
        EXPECT_TRUE(paths.contains("/.well-known/jwks.json")) << doc;
        EXPECT_TRUE(paths.contains("/.well-known/openid-configuration")) << doc;
    }
    const TJwtKeySet eddsa({{TJwtSigningKey::Generate(JWT_ALG_EDDSA), 0, 0}}, 60);
    const auto refused = a.Post("api/ApiService/TestApi", R"({"messageText":"hi"})",
                                eddsa.Sign({{"user_id", 1}, {"exp", JwtNow() + 60}}));
    EXPECT_EQ(refused.StatusCode, 401);
    EXPECT_EQ(refused.Body, "JWS algorithm [EdDSA] is not listed among those expected");
    User({"delete", name});
}

TEST(Tokens, EdDsaAndEs256TokensVerifyWithThePublishedKeySetAlone) {
    const std::string name = Unique("asym");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    for (const std::string alg : {"EdDSA", "ES256"}) {
        SCOPED_TRACE(alg);
        TInstance a("", "[Security]\nTokenAlgorithm=" + alg + "\n", "", "new");
        const std::string token = a.Token(name, "pw");
        EXPECT_EQ(Header(token).at("alg"), alg.c_str());
        EXPECT_EQ(a.TestApi(token), 200);
        const auto set = boost::json::parse(a.Get("auth/.well-known/jwks.json").Body).as_object();
        ASSERT_EQ(set.at("keys").as_array().size(), 1u);
        const auto& jwk = set.at("keys").as_array()[0].as_object();
        EXPECT_EQ(jwk.at("kid"), Header(token).at("kid"));
        EXPECT_EQ(jwk.at("alg"), alg.c_str());
        EXPECT_EQ(jwk.at("use"), "sig");
        EXPECT_FALSE(jwk.contains("d"));
        EXPECT_EQ(jwk.at("kid"), JwkThumbprint(jwk).c_str());

        // A token whose claims were changed after signing, and the same claims under the secret.
        std::string forged = token;
        const auto claims = Claims(token);
        boost::json::object changed = claims;
        // Another user's id whatever this user's is (a fresh database may have given it 1).
        changed["user_id"] = claims.at("user_id").to_number<int64_t>() + 1;
        forged = token.substr(0, token.find('.') + 1) + Base64UrlEncode(boost::json::serialize(changed)) +
                 token.substr(token.rfind('.'));
        const std::string hs = TJwtKeySet(kSecret, {}).Sign(claims);
        const std::string url =
            "http://127.0.0.1:" + std::to_string(a.Port()) + kBase + "auth/.well-known/jwks.json";
        for (const std::string tool : {"jose", "pyjwt"}) {
            SCOPED_TRACE(tool);
            const auto answers = Verified(tool, {token, forged, hs}, url);
            EXPECT_TRUE(answers[0].at("ok").as_bool()) << boost::json::serialize(answers[0]);
            if (answers[0].contains("payload")) EXPECT_EQ(answers[0].at("payload").as_object(), claims);
            EXPECT_FALSE(answers[1].at("ok").as_bool());
            EXPECT_FALSE(answers[2].at("ok").as_bool());
        }
        EXPECT_EQ(a.TestApi(forged), 401);
        const auto refused = a.Post("api/ApiService/TestApi", R"({"messageText":"hi"})", hs);
        EXPECT_EQ(refused.StatusCode, 401);
        EXPECT_EQ(refused.Body, "JWS algorithm [HS256] is not listed among those expected");
        // Sign-out takes back an EdDSA token as any other.
        EXPECT_EQ(a.Post("auth/AuthService/Logout", "{}", token).StatusCode, 204);
        EXPECT_EQ(a.TestApi(token), 401);
        const std::string metrics = a.Get("metrics").Body;
        EXPECT_NE(metrics.find("bds_token_signatures_total{alg=\"" + alg + "\",op=\"made\"} 1"),
                  std::string::npos)
            << metrics;
    }
    User({"delete", name});
}

TEST(Tokens, AnAsymmetricAlgorithmWithoutAKeyDoesNotStart) {
    TServerProcess process(kExecutable);
    WriteTestSettings(process.Beside(".ini").string(), "[Security]\nTokenAlgorithm=EdDSA\n");
    process.WriteFile(process.Beside(".json"), R"({"url":"http://localhost:)" +
                                                   std::to_string(FreeTcpPort()) + kBase +
                                                   R"(","jwtTokenSecret":")" + kSecret + R"("})");
    process.Start({"--headless"});
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_NE(process.Stderr().find("[Security] TokenAlgorithm EdDSA in "), std::string::npos)
        << process.Stderr();
    EXPECT_NE(process.Stderr().find("brenmoorDataServer keys new"), std::string::npos) << process.Stderr();
    // --check-config names the same problem, and the key once made.
    auto check = [&] {
        process.Start({"--check-config"});
        process.Wait();
        return process.Stdout();
    };
    EXPECT_NE(check().find("failed: [Security] TokenAlgorithm EdDSA in "), std::string::npos)
        << process.Stdout();
    ASSERT_EQ(std::system((process.Executable().string() + " keys new >/dev/null").c_str()), 0);
    EXPECT_NE(check().find("ok: [Security] TokenAlgorithm EdDSA: signing keys in " +
                           (process.Folder() / "keys").string()),
              std::string::npos)
        << process.Stdout();
}

// Rewrites a key file's Signs-from line, as if its publish-ahead time had passed.
void SignsFrom(const fs::path& file, int64_t when) {
    std::string text = TServerProcess::ReadFile(file);
    const size_t at = text.find("Signs-from: "), end = text.find('\n', at);
    text.replace(at, end - at, "Signs-from: " + std::to_string(when));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(Tokens, AStagedRotationKeepsTokensOfBothKeysVerifyingWithAKeySetFetchedBefore) {
    const std::string name = Unique("stage");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a("", "[Security]\nTokenAlgorithm=ES256\n", "", "new");
    const std::string before = a.Token(name, "pw");
    const std::string oldKid(Header(before).at("kid").as_string());

    // The next key is published at once, picked up from the folder without a restart or a signal.
    std::string out;
    ASSERT_EQ(a.Keys("rotate", &out), 0) << out;
    auto published = [&] { return boost::json::parse(a.Get("auth/.well-known/jwks.json").Body).as_object(); };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (published().at("keys").as_array().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    const std::string fetchedOnce = boost::json::serialize(published());
    ASSERT_EQ(published().at("keys").as_array().size(), 2u) << a.Log();
    // It does not sign yet.
    EXPECT_EQ(Header(a.Token(name, "pw")).at("kid"), oldKid.c_str());
    ASSERT_EQ(a.Keys("list", &out), 0);
    EXPECT_NE(out.find(oldKid + "\tES256\tcurrent\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\tES256\tnext\t"), std::string::npos) << out;

    // The publish-ahead time passes: the new key signs, the old one's tokens still verify.
    std::string newKid;
    const auto keySet = published();
    for (const auto& entry : keySet.at("keys").as_array())
        if (entry.as_object().at("kid") != oldKid.c_str()) newKid = entry.as_object().at("kid").as_string();
    SignsFrom(a.Folder() / "keys" / (newKid + ".pem"), JwtNow() - 1);
    std::string after;
    const auto switched = std::chrono::steady_clock::now() + 10s;
    while ((after = a.Token(name, "pw"), Header(after).at("kid") != newKid.c_str()) &&
           std::chrono::steady_clock::now() < switched)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(Header(after).at("kid"), newKid.c_str()) << a.Log();
    EXPECT_EQ(a.TestApi(before), 200);
    EXPECT_EQ(a.TestApi(after), 200);
    for (const std::string tool : {"jose", "pyjwt"}) {
        SCOPED_TRACE(tool);
        for (const auto& answer : Verified(tool, {before, after}, "", fetchedOnce))
            EXPECT_TRUE(answer.at("ok").as_bool()) << boost::json::serialize(answer);
    }
    ASSERT_EQ(a.Keys("list", &out), 0);
    EXPECT_NE(out.find(oldKid + "\tES256\tretiring\t"), std::string::npos) << out;
    // The old key verifies until the longest token has lived: nothing to prune yet.
    ASSERT_EQ(a.Keys("prune", &out), 0);
    EXPECT_NE(out.find("0 keys removed"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(a.Folder() / "keys" / (oldKid + ".pem")));
    EXPECT_NE(a.Log().find("Token keys reloaded on a change of the key folder: 2 keys published"),
              std::string::npos);
    User({"delete", name});
}

TEST(Tokens, IssuerAndAudienceAreAddedWhenSetAndThenRequired) {
    const std::string name = Unique("issuer");
    ASSERT_EQ(User({"add", name, "-"}, "pw"), 0);
    TInstance a(
        "", "[Security]\nTokenAlgorithm=EdDSA\nTokenIssuer=https://login.example/\nTokenAudience=orders\n",
        "", "new");
    const std::string token = a.Token(name, "pw");
    const auto claims = Claims(token);
    EXPECT_EQ(claims.at("iss"), "https://login.example/");
    EXPECT_EQ(claims.at("aud"), "orders");
    EXPECT_EQ(claims.at("sub"), std::to_string(claims.at("user_id").as_int64()).c_str());
    EXPECT_EQ(a.TestApi(token), 200);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(a.Port()) + kBase + "auth/.well-known/jwks.json";
    EXPECT_TRUE(Verified("jose", {token}, url, "", "https://login.example/", "orders")[0].at("ok").as_bool());
    EXPECT_TRUE(
        Verified("pyjwt", {token}, url, "", "https://login.example/", "orders")[0].at("ok").as_bool());
    EXPECT_EQ(
        boost::json::parse(a.Get("auth/.well-known/openid-configuration").Body).as_object().at("issuer"),
        "https://login.example/");

    // Tokens of the same key with another issuer or audience, or none, are refused as others are.
    const auto key = TJwtSigningKey::FromPem(TServerProcess::ReadFile(
        a.Folder() / "keys" / (std::string(Header(token).at("kid").as_string()) + ".pem")));
    const TJwtKeySet same({{key, 0, 0}}, 60);
    struct Case {
        const char* member;
        boost::json::value value;
        std::string refusal;
    } cases[] = {
        {"iss", "https://other.example/", "The Issuer (iss) claim is not one of the expected issuers"},
        {"iss", nullptr, "The Issuer (iss) claim is not one of the expected issuers"},
        {"aud", "billing", "The Audience (aud) claim holds none of the expected audiences"},
        {"aud", boost::json::array{"billing", "orders"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        boost::json::object changed = claims;
        if (c.value.is_null())
            changed.erase(c.member);
        else
            changed[c.member] = c.value;
        const auto answer = a.Post("api/ApiService/TestApi", R"({"messageText":"hi"})", same.Sign(changed));
        if (c.refusal.empty()) {
            EXPECT_EQ(answer.StatusCode, 200) << answer.Body;
        } else {
            EXPECT_EQ(answer.StatusCode, 401);
            EXPECT_NE(answer.Body.find("rejected due to invalid claims"), std::string::npos) << answer.Body;
            EXPECT_NE(answer.Body.find(c.refusal), std::string::npos) << answer.Body;
        }
    }
    User({"delete", name});
}

} // namespace
