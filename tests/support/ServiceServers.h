#pragma once

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Common.Config.h"
#include "platform/jwt/Jwt.Token.h"
#include "server/Api.Server.Module.h"
#include "server/Auth.Server.Module.h"
#include "services/Api.ServiceImpl.h"
#include "services/Auth.Service.h"
#include "services/Auth.ServiceOperations.h"
#include "support/CapturedLog.h"
#include "support/DatabaseSettings.h"
#include "support/HttpClient.h"
#include "support/OwnFolder.h"
#include "support/ServerSettings.h"

// The authentication and API servers with the real services, on free ports of 127.0.0.1, against
// the test database; for tests that run in their own folder (RunInOwnFolder), since the settings
// file lies beside the executable. Test users are named with the process id and removed at the end.
class TServiceServers {
public:
    static constexpr const char* BASE_URL = "http://127.0.0.1:0/korvl/brenmoor/";
    // Not plain ASCII, so that signing with the secret's UTF-8 bytes is exercised.
    static constexpr const char* SECRET = "s\xC3\xA4kret-for-tests-0123456789abcdef-0123456789abcdef";

    // settings: what follows the [Database] section of the settings file; dbPort: another port
    // for the database (one where nothing listens stands for a stopped database); database:
    // another database of the test server (a TOwnDatabase) for the services.
    explicit TServiceServers(const std::string& settings = "[Settings]\nwebClientVersion=1.2.3\n",
                             int dbPort = 0, const std::string& database = "")
        : Log(AttachCapturedLog()) {
        UseTestSettings(settings, dbPort, database);
        UseTestDatabase(Monitor);
        Config.SetJwtTokenSecret(SECRET);
        // As the start-up does: the services take the snapshot just read and the keys' cell.
        RegisterAuthService(
            AuthServiceSettingsOf(*TestIniEntries, Config.TokenKeysCell(), SettingsFileLiveSettings()));
        RegisterApiService(ApiServiceSettingsOf(*TestIniEntries, SettingsFileLiveSettings()));
        Auth = std::make_unique<TAuthServerModule>(TestServerSettings());
        Auth->StartAuthServer(BASE_URL, AUTH_MODEL);
        Api = std::make_unique<TApiServerModule>(TestServerSettings(), ApiTokenKeysOf(Config));
        Api->StartApiServer(BASE_URL, API_MODEL);
    }
    ~TServiceServers() {
        Auth.reset();
        Api.reset();
        TDbQuery q(&Monitor);
        q.SetSQL("DELETE FROM users WHERE user_name LIKE :prefix");
        q.ParamByName("prefix").Value = Prefix() + "%";
        try {
            q.ExecSQL();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot remove the test users: " << e.what();
        }
    }

    // A name unique to this test process.
    static std::string Prefix() { return "svc" + std::to_string(::getpid()) + "-"; }

    // Adds a user with that stored hash; answers its user_id.
    int AddUser(const std::string& name, const std::string& storedHash) {
        TDbQuery q(&Monitor);
        q.SetSQL("INSERT INTO users (user_name, user_password) VALUES (:name, :hash)");
        q.ParamByName("name").Value = name;
        q.ParamByName("hash").Value = storedHash;
        q.ExecSQL();
        return std::stoi(AdminQuery(Monitor, "SELECT LAST_INSERT_ID()"));
    }

    using THeaderList = std::vector<std::pair<std::string, std::string>>;
    // extra: header fields sent after Content-Type.
    THttpClientResponse PostAuth(const std::string& operation, const boost::json::object& body,
                                 const THeaderList& extra = {}) {
        THeaderList headers{{"Content-Type", "application/json"}};
        headers.insert(headers.end(), extra.begin(), extra.end());
        return THttpClient::Fetch(Auth->HttpDispatcher().Port(), "POST",
                                  "/korvl/brenmoor/auth/AuthService/" + operation, headers,
                                  boost::json::serialize(body));
    }
    THttpClientResponse Login(const std::string& username, const std::string& password,
                              const std::string& clientVersion = "1.2.3", const THeaderList& extra = {}) {
        return PostAuth("Login",
                        {{"username", username}, {"password", password}, {"clientVersion", clientVersion}},
                        extra);
    }
    THttpClientResponse TestApi(const std::string& token, const std::string& body) {
        return THttpClient::Fetch(
            Api->HttpDispatcher().Port(), "POST", "/korvl/brenmoor/api/ApiService/TestApi",
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body);
    }
    // A valid token signed with the servers' secret, made without a login.
    static std::string SignedToken() {
        const auto now = UnixNow();
        return JwtSign(JwtHeader(), {{"jti", "x"}, {"iat", now}, {"exp", now + 3600}, {"user_id", 1}},
                       SECRET);
    }
    static long long UnixNow() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // The database's count of connection attempts so far.
    long long Connections() {
        return std::stoll(AdminQuery(Monitor, "SHOW GLOBAL STATUS LIKE 'Connections'", 1));
    }

    std::shared_ptr<TCapturedLog> Log;
    // The servers' configuration: the token keys both take.
    TServerConfig Config{TServerConfig::TQuiet{}};
    TDbConnection Monitor;
    std::unique_ptr<TAuthServerModule> Auth;
    std::unique_ptr<TApiServerModule> Api;
};

inline boost::json::object JsonBody(const THttpClientResponse& r) {
    return boost::json::parse(r.Body).as_object();
}

// The member names of a JSON object text, in their order.
inline std::vector<std::string> MemberNames(const boost::json::object& o) {
    std::vector<std::string> names;
    for (const auto& m : o)
        names.emplace_back(m.key());
    return names;
}
