#include "server/Api.Server.Module.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "common/Common.Config.h"
#include "platform/jwt/Jwt.Token.h"
#include "support/CollectingAppender.h"
#include "support/HttpClient.h"
#include "support/LoopbackSettings.h"
#include "support/ServerSettings.h"

namespace {

// The configuration whose token keys the API servers of these tests take.
TServerConfig Config{TServerConfig::TQuiet{}};

// googletest takes ownership of the environment, so nothing here deletes it. Registering it from
// an initializer puts it in place before the tests run.
const auto* const LOOPBACK = ::testing::AddGlobalTestEnvironment(new TLoopbackSettings);

const std::string SECRET = "0123456789abcdef0123456789abcdef";
const std::string BASE_PATH = "/korvl/brenmoor/api/";
const std::string JWT_LINE = "1|[JWT] ForbidRequest fired (token missing/invalid/expired?)";

// Comparing this before and after a request shows whether a refused request still reached the
// operation.
int Calls = 0; // operations run, across all requests

class IProbeService {
public:
    virtual ~IProbeService() = default;
    virtual std::shared_ptr<TJSONObject> Ping(const std::string& messageText) = 0;
};

class TProbeService : public TInterfacedObject, public IProbeService {
public:
    std::shared_ptr<TJSONObject> Ping(const std::string& messageText) override {
        ++Calls;
        return std::make_shared<TJSONObject>(TJSONObject{{"echo", messageText}});
    }
};

// The lambda gives the registration a place in static initialization, so the contract exists
// before a test starts a server. Its result has no other use.
const bool Registered = [] {
    RegisterServiceContract<IProbeService, TProbeService>(
        "IProbeService", "ApiTest", {ServiceOperation("Ping", &IProbeService::Ping, {"messageText"})});
    return true;
}();

// The "exp" claim of a token counts seconds since the Unix epoch, so offsets can be added to this
// directly.
int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The expiry is an absolute time. Passing another secret gives a well-formed token whose signature
// the server must refuse.
std::string Token(int64_t exp, const std::string& secret = SECRET) {
    return JwtSign(JwtHeader(), {{"sub", "tester"}, {"exp", exp}}, secret);
}

class ApiServerModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TCollectingAppender::Global();
        Config.SetJwtTokenSecret(SECRET);
        Module = std::make_unique<TApiServerModule>(TestServerSettings(), ApiTokenKeysOf(Config));
        Module->StartApiServer("http://127.0.0.1:0/korvl/brenmoor", "apitest");
    }
    static void TearDownTestSuite() { Module.reset(); }
    void SetUp() override { TCollectingAppender::Global().Take(); }

    static THttpClientResponse Call(const std::string& method, const std::string& path,
                                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                                    const std::string& body = "") {
        return THttpClient::Fetch(Module->HttpDispatcher().Port(), method, BASE_PATH + path, headers, body);
    }

    static inline std::unique_ptr<TApiServerModule> Module;
};

TEST_F(ApiServerModuleTest, TokenStepAdmitsValidTokensAndTheExemptions) {
    const std::string valid = Token(Now() + 3600);
    const std::string expired = Token(Now() - 1);
    const std::string ping = R"({"messageText":"hi"})";
    struct Case {
        std::string method, path;
        std::optional<std::string> authorization;
        int status;
        std::string bodyStart; // the body, or its beginning for the long refusals
        bool logsRefusal;
    } cases[] = {
        {"POST", "ProbeService/Ping", std::nullopt, 401, "Unauthorized", true},
        {"POST", "ProbeService/Ping", "Basic dXNlcjpwYXNz", 401, "Unauthorized", true},
        {"POST", "ProbeService/Ping", "Bearer", 401, "Unauthorized", true},
        {"HEAD", "ProbeService/Ping", std::nullopt, 401, "", true},
        {"POST", "ProbeService/Ping", "Bearer " + valid, 200, "{\r\n    \"echo\": \"hi\"\r\n}", false},
        {"POST", "ProbeService/Ping", "bEARER " + valid, 200, "{\r\n    \"echo\": \"hi\"\r\n}", false},
        {"POST", "ProbeService/Ping", "Bearer abc", 401, "Malformed Compact Serialization", false},
        {"POST", "ProbeService/Ping", "Bearer " + Token(Now() + 3600, std::string(32, 'x')), 401,
         "JWS signature is invalid: ", false},
        {"POST", "ProbeService/Ping", "Bearer " + expired, 401, "JWT (claims: ", false},
        // The page and the document pass without a token, but never with a failed one.
        {"GET", "swaggerui", std::nullopt, 200, "<!DOCTYPE html>", false},
        {"GET", "openapi/swagger.json", std::nullopt, 200, "{\"swagger\":\"2.0\"", false},
        {"GET", "openapi/openapi.json", std::nullopt, 200, "{\"openapi\":\"3.0.3\"", false},
        {"GET", "swaggerui?authmode=none", std::nullopt, 200, "<!DOCTYPE html>", false},
        {"GET", "swaggerui", "Bearer " + valid, 200, "<!DOCTYPE html>", false},
        {"GET", "swaggerui", "Bearer " + expired, 401, "JWT (claims: ", false},
        {"GET", "openapi/swagger.json", "Bearer abc", 401, "Malformed Compact Serialization", false},
        // Only the path lifts the refusal, in exact case; the query never does.
        {"GET", "SwaggerUI", std::nullopt, 401, "Unauthorized", true},
        {"GET", "OpenAPI/swagger.json", std::nullopt, 401, "Unauthorized", true},
        {"POST", "ProbeService/Ping?x=/swaggerui", std::nullopt, 401, "Unauthorized", true},
        {"POST", "ProbeService/Ping?/openapi/swagger.json", std::nullopt, 401, "Unauthorized", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.authorization.value_or("(none)").substr(0, 20));
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
        int before = Calls;
        auto response = Call(c.method, c.path, headers, c.method == "POST" ? ping : "");
        EXPECT_EQ(response.StatusCode, c.status);
        EXPECT_EQ(response.Body.substr(0, c.bodyStart.size()), c.bodyStart);
        EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(TCollectingAppender::Global().Count(JWT_LINE), c.logsRefusal ? 1u : 0u);
        if (c.status == 401) {
            EXPECT_EQ(response.Header("www-authenticate"), "Bearer");
            EXPECT_EQ(response.Header("Content-Type"), "text/plain");
            EXPECT_FALSE(response.Headers.Has("service-version")); // the service never saw it
            EXPECT_EQ(Calls, before);
        } else {
            EXPECT_EQ(response.Header("service-version"), "2");
        }
        TCollectingAppender::Global().Take();
    }
}

// Paths that name a public path somewhere and so pass the token step without a token: the host
// matches whole segments, so none of them reaches an operation.
TEST_F(ApiServerModuleTest, PathsThatPassTheTokenStepReachNoOperation) {
    const std::string ping = R"({"messageText":"hi"})";
    for (const std::string path : {"swaggerui/../ProbeService/Ping", "swaggerui%2F..%2FProbeService%2FPing",
                                   "ProbeService/Ping%2Fswaggerui", "ProbeService/Ping/swaggerui",
                                   "ProbeService/swaggerui", "x/openapi/swagger.json"}) {
        SCOPED_TRACE(path);
        const int before = Calls;
        auto response = Call("POST", path, {}, ping);
        EXPECT_EQ(response.StatusCode, 404);
        EXPECT_EQ(response.Header("service-version"), "2"); // the host's own 404
        EXPECT_EQ(Calls, before);
        EXPECT_EQ(TCollectingAppender::Global().Count(JWT_LINE), 0u);
        TCollectingAppender::Global().Take();
    }
}

// Browsers send a preflight without credentials, so asking it for a token would block cross-origin
// calls. The "Bearer abc" round shows that even a malformed token is not looked at, though it
// gives 401 on a normal request.
TEST_F(ApiServerModuleTest, PreflightIsAnsweredBeforeTheTokenStep) {
    for (std::optional<std::string> authorization :
         {std::optional<std::string>(), std::optional<std::string>("Bearer abc")}) {
        std::vector<std::pair<std::string, std::string>> headers{
            {"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "authorization"}};
        if (authorization) headers.emplace_back("Authorization", *authorization);
        auto response = Call("OPTIONS", "ProbeService/Ping", headers);
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(response.Header("Access-Control-Allow-Methods"), "POST");
        EXPECT_EQ(response.Header("Access-Control-Allow-Headers"), "authorization");
        EXPECT_FALSE(response.Headers.Has("www-authenticate"));
        EXPECT_FALSE(response.Headers.Has("service-version"));
        EXPECT_EQ(TCollectingAppender::Global().Count(JWT_LINE), 0u);
    }
}

TEST(ApiServerModule, StartsOnlyWithASecretAndLogsWhereItListens) {
    auto& log = TCollectingAppender::Global();
    log.Take();
    Config.SetJwtTokenSecret("");
    {
        TApiServerModule module(TestServerSettings(), ApiTokenKeysOf(Config));
        try {
            module.StartApiServer("http://127.0.0.1:0/p", "ApiTest");
            ADD_FAILURE() << "started without a secret";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "TJwtMiddleware: Secret not specified. Use OnGetSecretEx event to properly "
                      "provide the JWT secret.");
        }
        EXPECT_FALSE(module.HttpDispatcher().Active());
        EXPECT_TRUE(log.Take().empty());
    }
    // The secret is read once, at start: a later change does not reach the running server.
    Config.SetJwtTokenSecret(SECRET);
    TApiServerModule module(TestServerSettings(), ApiTokenKeysOf(Config));
    module.StartApiServer("http://127.0.0.1:0/p", "ApiTest");
    Config.SetJwtTokenSecret(std::string(32, 'o'));
    EXPECT_EQ(log.Take(),
              std::vector<std::string>{"1|Api server module listening at \"http://127.0.0.1:0/p/api\""});
    auto response =
        THttpClient::Fetch(module.HttpDispatcher().Port(), "POST", "/p/api/ProbeService/Ping",
                           {{"Authorization", "Bearer " + Token(Now() + 60)}}, R"({"value":"v"})");
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Body, "{\r\n    \"echo\": \"v\"\r\n}");
}

// [Http] CorsAllowedOrigins and CorsMaxAge, read at start, decide on the wire which origins are named
// and how long a preflight may be kept; the answers of an origin not listed carry no CORS header.
TEST(ApiServerModule, CorsSettingsDecideTheOriginsAndTheMaxAge) {
    const std::string path = ::testing::TempDir() + "cors-settings.ini";
    std::ofstream(path)
        << "[Http]\nListenAddress=127.0.0.1\n"
           "CorsAllowedOrigins = https://app.example, http://localhost:8080\nCorsMaxAge=600\n";
    TestIniEntries = std::make_unique<TIniEntries>(path);
    std::remove(path.c_str());
    Config.SetJwtTokenSecret(SECRET);
    TApiServerModule module(TestServerSettings(), ApiTokenKeysOf(Config));
    module.StartApiServer("http://127.0.0.1:0/p", "ApiTest");
    UseLoopbackSettings();
    const auto port = module.HttpDispatcher().Port();
    struct Case {
        std::string origin; // "" : none sent
        std::string allowed;
    } cases[] = {
        {"https://app.example", "https://app.example"},
        {"HTTPS://APP.example:443", "HTTPS://APP.example:443"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://app.example", ""},
        {"https://app.example.evil", ""},
        {"null", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        std::vector<std::pair<std::string, std::string>> origin;
        if (!c.origin.empty()) origin.emplace_back("Origin", c.origin);
        auto preflight = origin;
        preflight.emplace_back("Access-Control-Request-Method", "POST");
        preflight.emplace_back("Access-Control-Request-Headers", "authorization");
        const auto answer = THttpClient::Fetch(port, "OPTIONS", "/p/api/ProbeService/Ping", preflight);
        EXPECT_EQ(answer.StatusCode, 200);
        EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), c.allowed);
        EXPECT_EQ(answer.Header("Access-Control-Max-Age"), c.allowed.empty() ? "" : "600");
        EXPECT_EQ(answer.Header("Access-Control-Allow-Methods"), c.allowed.empty() ? "" : "POST");
        EXPECT_EQ(answer.Header("Access-Control-Allow-Headers"), c.allowed.empty() ? "" : "authorization");
        EXPECT_NE(answer.Header("Vary").find("Origin"), std::string::npos) << answer.Header("Vary");

        const auto call = THttpClient::Fetch(port, "GET", "/p/api/ProbeService/Ping", origin);
        EXPECT_EQ(call.StatusCode, 401);
        EXPECT_EQ(call.Header("Access-Control-Allow-Origin"), c.allowed);
        EXPECT_FALSE(call.Headers.Has("Access-Control-Max-Age"));
        EXPECT_EQ(call.Header("Access-Control-Expose-Headers"), c.allowed.empty() ? "" : "X-Request-Id");
        EXPECT_FALSE(call.Header("X-Request-Id").empty());
        EXPECT_NE(call.Header("Vary").find("Origin"), std::string::npos) << call.Header("Vary");
    }
}

} // namespace
