/*
 * Checks the API documents and the Swagger UI page, partly over HTTP and partly by calling their
 * writers directly. Contracts registered before main under the models DocAuth and DocApi are
 * served by an auth and an API server that the fixture starts once for its tests; these fetch
 * swagger.json, openapi.json or swaggerui and compare parsed JSON or pieces of text. The settings
 * in TestIniEntries are shared by the process, so the test that swaps them restores them at its
 * end. The validator test needs node and the installed npm folder, and the one for the pinned
 * hashes needs that folder too.
 */
#include "server/Server.OpenApi.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/Common.Config.h"
#include "platform/json/Json.Writer.h"
#include "server/Api.Server.Module.h"
#include "server/Auth.Server.Module.h"
#include "server/Server.ApiDocuments.h"
#include "server/Server.SwaggerUi.h"
#include "support/BufferSink.h"
#include "support/HttpClient.h"
#include "support/LoopbackSettings.h"
#include "support/ServerSettings.h"

namespace fs = std::filesystem;

namespace {

// The configuration whose token keys the API servers of these tests take.
TServerConfig Config{TServerConfig::TQuiet{}};

// GoogleTest takes ownership of the environment, hence no delete. The pointer is there so that its
// initializer registers the environment before main runs the tests.
const auto* const LOOPBACK = ::testing::AddGlobalTestEnvironment(new TLoopbackSettings);

// The npm folder with the validator and the pinned Swagger UI release ("npm ci" installs it).
const fs::path NPM_FOLDER = fs::path(BDS_SOURCE_DIR) / "tests/openapi";

// The four methods cover the shapes a document must tell apart: a text result with several
// parameters, an object result, a method registered for GET further down, and one with neither
// parameters nor result.
class IDocService {
public:
    virtual ~IDocService() = default;
    virtual std::string Login(const std::string& username, const std::string& password,
                              const std::string& clientVersion) = 0;
    virtual std::shared_ptr<TJSONObject> Check(const std::string& clientVersion) = 0;
    virtual std::string Find(const std::string& key) = 0;
    virtual void Forget() = 0;
};

class TDocService : public TInterfacedObject, public IDocService {
public:
    std::string Login(const std::string&, const std::string&, const std::string&) override { return "t"; }
    std::shared_ptr<TJSONObject> Check(const std::string&) override {
        return std::make_shared<TJSONObject>();
    }
    std::string Find(const std::string& key) override { return key; }
    void Forget() override {}
};

// Runs as the initializer of a constant, so both models exist before the fixture starts servers on
// them. DocAuth gets the four operations without documents. DocApi gets the same interface under
// the name "IApiDocService", with Check alone, which is why its path is /ApiDocService/Check.
const bool Registered = [] {
    RegisterServiceContract<IDocService, TDocService>(
        "IDocService", "DocAuth",
        {ServiceOperation("Login", &IDocService::Login, {"username", "password", "clientVersion"}),
         ServiceOperation("Check", &IDocService::Check, {"clientVersion"}),
         ServiceOperation("Find", &IDocService::Find, {"key"}, "GET"),
         ServiceOperation("Forget", &IDocService::Forget, {})});
    // The documents are filled in on the declaration before it is registered, because the
    // registration takes the declarations as they are at that moment.
    auto check = ServiceOperation("Check", &IDocService::Check, {"clientVersion"});
    check.Doc.Summary = "Check a version";
    check.Doc.Description = "Compares the version.";
    check.Doc.Parameters = {{"clientVersion", "The client's version.", "1.2.3"}};
    // The false marks "error" as a field that may be missing, so the schema requires "expected"
    // alone.
    check.Doc.ResultFields = {{"expected", "The version expected."}, {"error", "Why not.", false}};
    check.Doc.ResultExample = boost::json::object{{"expected", "1.2.3"}};
    // The 429 adds a status the host does not list by itself; the 500 replaces the host's.
    check.Doc.Errors = {{429, "Too many checks.", "TooManyRequests", "Slow down"},
                        {500, "No database.", "Exception", "Check failed"}};
    RegisterServiceContract<IDocService, TDocService>("IApiDocService", "DocApi", {check});
    return true;
}();

// Binary mode keeps the bytes unchanged, which the hashes depend on. A file that cannot be opened
// gives an empty text.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the value of an HTML integrity attribute: the algorithm's name, a dash and the digest in
// base64.
std::string Sha384Sri(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha384(), nullptr);
    // Base64 writes four characters for every three bytes begun: the 48 bytes of SHA-384 give 4 *
    // ((48 + 2) / 3) = 64. The extra one is for the zero byte that EVP_EncodeBlock appends; the
    // resize below cuts it off again.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
    base64.resize(static_cast<size_t>(written));
    return "sha384-" + base64;
}

class OpenApiTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so its tests share both servers and must not
    // leave them changed.
    static void SetUpTestSuite() {
        // Must come before ApiTokenKeysOf(Config) below, which takes its keys from this
        // configuration. The tests send no token, so the value itself does not matter to them.
        Config.SetJwtTokenSecret(std::string(32, 's'));
        // The proxy test changes [Security] TrustedProxies between its cases: these modules ask the
        // test's snapshot in force.
        TServerSettings settings = TestServerSettings();
        // Looks at TestIniEntries when a request asks and not when the server starts, so a test
        // can swap the settings under a running server. With no settings in place, no peer is
        // trusted.
        settings.TrustsProxyPeer = [](const std::string& peer) {
            return TestIniEntries && TestIniEntries->trustedProxies().TrustsPeer(peer);
        };
        Auth = std::make_unique<TAuthServerModule>(settings);
        // Port 0 lets the system choose a free port, which the tests then ask from the dispatcher.
        // The servers add "auth" and "api" to the same base path.
        Auth->StartAuthServer("http://127.0.0.1:0/korvl/brenmoor/", "DocAuth");
        Api = std::make_unique<TApiServerModule>(settings, ApiTokenKeysOf(Config));
        Api->StartApiServer("http://127.0.0.1:0/korvl/brenmoor/", "DocApi");
    }
    static void TearDownTestSuite() {
        // Released here, in the reverse order of their start, rather than when static objects are
        // destroyed at exit.
        Api.reset();
        Auth.reset();
    }

    // The document or page as served; the caller checks the status.
    static THttpClientResponse Get(TRestServerModule& module, const std::string& path,
                                   std::vector<std::pair<std::string, std::string>> headers = {}) {
        // The module is recognised by its address; whatever is not the auth server is addressed as
        // the API server.
        std::string segment = &module == Auth.get() ? "auth/" : "api/";
        return THttpClient::Fetch(module.HttpDispatcher().Port(), "GET", "/korvl/brenmoor/" + segment + path,
                                  headers);
    }
    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one. If the body is not JSON, parse throws and the calling test fails.
    static boost::json::object Document(TRestServerModule& module, const std::string& query = "") {
        auto response = Get(module, "openapi/swagger.json" + query);
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.Header("Content-Type"), "application/json");
        EXPECT_EQ(response.Header("service-version"), "2");
        return boost::json::parse(response.Body).as_object();
    }

    static inline std::unique_ptr<TAuthServerModule> Auth;
    static inline std::unique_ptr<TApiServerModule> Api;
};

// The statuses an operation's answers list, in order.
std::vector<std::string> Statuses(const boost::json::value& responses) {
    // A Boost.JSON object is walked in the order its members were inserted, so the list shows the
    // order in the document.
    std::vector<std::string> statuses;
    for (const auto& answer : responses.as_object())
        statuses.emplace_back(answer.key());
    return statuses;
}

TEST_F(OpenApiTest, DocumentListsTheServersOwnOperationsWithEveryAnswer) {
    auto document = Document(*Auth);
    // The expected host includes the port that was picked at the start, because the document names
    // the address the client used.
    std::string host = "127.0.0.1:" + std::to_string(Auth->HttpDispatcher().Port());
    // On an object that is not const, operator[] adds a null for a missing key, so a lost member
    // fails the comparison instead of throwing as at() does.
    EXPECT_EQ(document["swagger"], "2.0");
    EXPECT_EQ(document["info"].at("title"), "Server API");
    EXPECT_EQ(document["info"].at("version"), "3");
    EXPECT_NE(document["info"].at("description").as_string().find("X-Request-Id"), std::string::npos);
    EXPECT_EQ(document["host"], host.c_str());
    EXPECT_EQ(document["schemes"], boost::json::parse(R"(["http"])"));
    EXPECT_EQ(document["basePath"], "/korvl/brenmoor/auth");
    EXPECT_FALSE(document.contains("securityDefinitions"));
    // The server needs no token, yet the requirement is written out as an empty list; the
    // definitions are left out altogether.
    EXPECT_EQ(document["security"], boost::json::array());
    EXPECT_EQ(document["definitions"].at("Error").at("required"), boost::json::parse(R"(["error"])"));

    const auto& paths = document["paths"].as_object();
    std::vector<std::string> names;
    for (const auto& path : paths)
        names.emplace_back(path.key());
    // The auth server's own paths come after its operations.
    EXPECT_EQ(names, (std::vector<std::string>{"/DocService/Login", "/DocService/Check", "/DocService/Find",
                                               "/DocService/Forget", "/.well-known/jwks.json",
                                               "/.well-known/openid-configuration"}));
    // An operation registered without a description is documented with plain texts of its names.
    const auto& login = paths.at("/DocService/Login").at("post");
    EXPECT_EQ(login.at("operationId"), "DocService.Login");
    EXPECT_EQ(login.at("tags"), boost::json::parse(R"(["DocService"])"));
    EXPECT_EQ(login.at("summary"), "Login");
    EXPECT_EQ(login.at("description"), "The operation Login of DocService.");
    // A Swagger 2.0 POST has a single parameter of kind "body", and the operation's own parameters
    // are the properties of its schema.
    const auto& body = login.at("parameters").at(0).as_object();
    EXPECT_EQ(body.at("in"), "body");
    EXPECT_EQ(body.at("schema").at("required"),
              boost::json::parse(R"(["username", "password", "clientVersion"])"));
    // Comparing the whole property also shows that a parameter without an example carries no
    // example key.
    EXPECT_EQ(body.at("schema").at("properties").at("password"),
              boost::json::parse(R"({"type": "string", "description": "The parameter password, as text."})"));
    EXPECT_EQ(Statuses(login.at("responses")), (std::vector<std::string>{"200", "400", "415", "500", "503"}));
    EXPECT_EQ(login.at("responses").at("200").at("description"), "Successful response");
    EXPECT_EQ(login.at("responses").at("200").at("schema").at("properties").at("value").at("type"), "string");
    // The loop goes over every answer but the 200: each must refer to the shared Error definition
    // and carry an example with an "error" object.
    for (const auto& answer : login.at("responses").as_object()) {
        if (answer.key() == "200") continue;
        SCOPED_TRACE(answer.key());
        EXPECT_EQ(answer.value().at("schema"), boost::json::parse(R"({"$ref": "#/definitions/Error"})"));
        EXPECT_TRUE(answer.value().at("examples").at("application/json").at("error").is_object());
    }
    EXPECT_EQ(login.at("responses").at("503").at("headers").at("Retry-After").at("type"), "string");
    // A GET has no body, so its parameter is listed by itself, with the type beside the name.
    EXPECT_EQ(paths.at("/DocService/Find").at("get").at("parameters"),
              boost::json::parse(R"([{"in": "query", "name": "key", "required": true, "type": "string",
                                      "description": "The parameter key, as text."}])"));
    // An object result without documented fields is described as a bare object, with no properties
    // and no example.
    EXPECT_EQ(paths.at("/DocService/Check").at("post").at("responses").at("200"),
              boost::json::parse(R"({"description": "Successful response", "schema": {"type": "object"}})"));
    // Forget returns nothing, so 204 stands where the others have 200. It is a POST and keeps the
    // 415 although it has no parameters.
    EXPECT_EQ(Statuses(paths.at("/DocService/Forget").at("post").at("responses")),
              (std::vector<std::string>{"204", "400", "415", "500", "503"}));

    // The API server's document holds only its own contract, behind the "jwt" definition, whose
    // description says what to type; every operation lists the token step's 401 in plain text.
    auto api = Document(*Api);
    EXPECT_EQ(api["basePath"], "/korvl/brenmoor/api");
    EXPECT_EQ(api["paths"].as_object().size(), 1u);
    const auto& jwt = api["securityDefinitions"].at("jwt").as_object();
    EXPECT_EQ(jwt.at("type"), "apiKey");
    EXPECT_EQ(jwt.at("name"), "Authorization");
    EXPECT_EQ(jwt.at("in"), "header");
    EXPECT_NE(jwt.at("description").as_string().find("Enter `Bearer <token>`"), std::string::npos);
    EXPECT_EQ(api["security"], boost::json::parse(R"([{"jwt": []}])"));
    const auto& check = api["paths"].at("/ApiDocService/Check").at("post");
    // Check has both additions to the usual list: the 401 of the token step and the 429 of its own
    // documents.
    EXPECT_EQ(Statuses(check.at("responses")),
              (std::vector<std::string>{"200", "400", "401", "415", "429", "500", "503"}));
    EXPECT_EQ(check.at("responses").at("401").at("examples"),
              boost::json::parse(R"({"text/plain": "Unauthorized"})"));
}

// On a server whose operations need no token, one that takes a token itself (Logout) requires the
// scheme alone in both versions, and the others stay open.
TEST(OpenApiDocuments, AnOperationThatNeedsATokenAloneRequiresTheScheme) {
    // A copy of the registered contracts, so marking Forget below does not reach the registry that
    // the other tests read.
    auto contracts = ServiceContractsOfModel("DocAuth");
    ASSERT_EQ(contracts.size(), 1u);
    for (auto& operation : contracts[0].Operations)
        operation.Doc.NeedsToken = operation.Name == "Forget";
    TSwaggerDocumentOptions options;
    options.BasePath = "/auth";
    auto swagger = SwaggerDocument(contracts, options);
    // The definition is present although the server as a whole is open, because Forget refers to
    // it by name.
    EXPECT_EQ(swagger["securityDefinitions"].at("jwt").at("in"), "header");
    EXPECT_EQ(swagger["security"], boost::json::array());
    EXPECT_EQ(swagger["paths"].at("/DocService/Forget").at("post").at("security"),
              boost::json::parse(R"([{"jwt": []}])"));
    // Login has no requirement of its own and falls under the empty list of the document.
    EXPECT_FALSE(swagger["paths"].at("/DocService/Login").at("post").as_object().contains("security"));
    // The same rule in the other format, where the scheme is called "bearer" and sits under the
    // components.
    auto openApi = OpenApi3Document(contracts, options);
    EXPECT_EQ(openApi["components"].at("securitySchemes").at("bearer").at("scheme"), "bearer");
    EXPECT_EQ(openApi["security"], boost::json::array());
    EXPECT_EQ(openApi["paths"].at("/DocService/Forget").at("post").at("security"),
              boost::json::parse(R"([{"bearer": []}])"));
    EXPECT_FALSE(openApi["paths"].at("/DocService/Login").at("post").as_object().contains("security"));
    // With every operation behind the token, the document's requirement says it once.
    options.Jwt = true;
    auto api = OpenApi3Document(contracts, options);
    EXPECT_FALSE(api["paths"].at("/DocService/Forget").at("post").as_object().contains("security"));
}

// The OpenAPI 3.0 document: the same operations, the server's URL as the client addressed it, and
// an http bearer scheme on the API server, so that the token is entered alone.
TEST_F(OpenApiTest, OpenApi3DocumentDescribesTheSameOperationsWithABearerScheme) {
    auto response = Get(*Api, "openapi/openapi.json");
    ASSERT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Header("Content-Type"), "application/json");
    auto document = boost::json::parse(response.Body).as_object();
    EXPECT_EQ(document["openapi"], "3.0.3");
    EXPECT_EQ(document["info"].at("title"), "Server API");
    // The API server was started with the base path /korvl/brenmoor/; its own segment follows,
    // with no slash at the end.
    const std::string url =
        "http://127.0.0.1:" + std::to_string(Api->HttpDispatcher().Port()) + "/korvl/brenmoor/api";
    EXPECT_EQ(document["servers"], (boost::json::array{boost::json::object{{"url", url}}}));
    const auto& scheme = document["components"].at("securitySchemes").at("bearer").as_object();
    EXPECT_EQ(scheme.at("type"), "http");
    EXPECT_EQ(scheme.at("scheme"), "bearer");
    EXPECT_NE(scheme.at("description").as_string().find("Enter the token alone"), std::string::npos);
    EXPECT_EQ(document["security"], boost::json::parse(R"([{"bearer": []}])"));
    const auto& check = document["paths"].at("/ApiDocService/Check").at("post");
    // In OpenAPI 3.0 the body moves out of the parameters into requestBody, with its schema below
    // the media type. The answers are laid out likewise, with schema and example under "content".
    EXPECT_EQ(check.at("requestBody").at("content").at("application/json").at("schema").at("required"),
              boost::json::parse(R"(["clientVersion"])"));
    EXPECT_EQ(Statuses(check.at("responses")),
              (std::vector<std::string>{"200", "400", "401", "415", "429", "500", "503"}));
    EXPECT_EQ(check.at("responses").at("400").at("content").at("application/json").at("schema"),
              boost::json::parse(R"({"$ref": "#/components/schemas/Error"})"));
    EXPECT_EQ(check.at("responses").at("401").at("content").at("text/plain").at("example"), "Unauthorized");

    // Fetched from the auth server, because Find with its query parameter is registered in DocAuth
    // only.
    auto find = boost::json::parse(Get(*Auth, "openapi/openapi.json?authmode=none").Body).as_object();
    EXPECT_FALSE(find["components"].as_object().contains("securitySchemes"));
    // The type sits in a schema of its own here, while Swagger 2.0 puts it directly on the
    // parameter.
    EXPECT_EQ(find["paths"].at("/DocService/Find").at("get").at("parameters").at(0).at("schema"),
              boost::json::parse(R"({"type": "string"})"));
    // The 24 characters run from the opening brace to the comma after the version, counting the CR
    // and LF of the first line break.
    EXPECT_EQ(Get(*Auth, "openapi/openapi.json?jsonindent=2").Body.substr(0, 24),
              "{\r\n  \"openapi\": \"3.0.3\",");
}

// What an operation's description gives reaches both documents: texts, examples, and its own
// error answers in place of the host's for the same status.
TEST_F(OpenApiTest, AnOperationsDescriptionReachesBothDocuments) {
    auto swagger = Document(*Api);
    const auto& check2 = swagger["paths"].at("/ApiDocService/Check").at("post");
    EXPECT_EQ(check2.at("summary"), "Check a version");
    EXPECT_EQ(check2.at("description"), "Compares the version.");
    EXPECT_EQ(check2.at("parameters").at(0).at("schema").at("properties").at("clientVersion"),
              boost::json::parse(
                  R"({"type": "string", "description": "The client's version.", "example": "1.2.3"})"));
    EXPECT_EQ(check2.at("parameters").at(0).at("schema").at("example"),
              boost::json::parse(R"({"clientVersion": "1.2.3"})"));
    const auto& ok = check2.at("responses").at("200");
    // The field "error" was registered as optional, so it is among the properties and not in this
    // list.
    EXPECT_EQ(ok.at("schema").at("required"), boost::json::parse(R"(["expected"])"));
    EXPECT_EQ(ok.at("schema").at("properties").at("error").at("description"), "Why not.");
    EXPECT_EQ(ok.at("examples").at("application/json"), boost::json::parse(R"({"expected": "1.2.3"})"));
    // The operation's own 500 took the host's place, so the status is listed once; its 429 is
    // sorted in between 415 and 500.
    EXPECT_EQ(Statuses(check2.at("responses")),
              (std::vector<std::string>{"200", "400", "401", "415", "429", "500", "503"}));
    EXPECT_EQ(check2.at("responses").at("429").at("description"), "Too many checks.");
    EXPECT_EQ(check2.at("responses").at("429").at("headers").at("Retry-After").at("type"), "string");
    EXPECT_EQ(check2.at("responses").at("500").at("examples").at("application/json"),
              boost::json::parse(R"({"error": {"code": "Exception", "message": "Check failed"}})"));

    // The same checks on the other format, to show that the documents of an operation are not lost
    // in either of the two writers.
    auto openApi3 = boost::json::parse(Get(*Api, "openapi/openapi.json").Body).as_object();
    const auto& check3 = openApi3["paths"].at("/ApiDocService/Check").at("post");
    EXPECT_EQ(check3.at("summary"), "Check a version");
    EXPECT_EQ(check3.at("responses").at("200").at("content").at("application/json").at("example"),
              boost::json::parse(R"({"expected": "1.2.3"})"));
    EXPECT_EQ(check3.at("responses").at("429").at("headers").at("Retry-After").at("schema").at("type"),
              "string");
    EXPECT_EQ(check3.at("responses").at("500").at("content").at("application/json").at("example"),
              boost::json::parse(R"({"error": {"code": "Exception", "message": "Check failed"}})"));
}

// Behind a proxy of [Security] TrustedProxies, its X-Forwarded-Proto and X-Forwarded-Host name the
// scheme and host of the page's document URLs and of both documents; from any other peer, and
// when they name no scheme or host, they are ignored.
TEST_F(OpenApiTest, ATrustedProxysForwardedSchemeAndHostNameTheDocuments) {
    const std::string port = std::to_string(Auth->HttpDispatcher().Port());
    // A trusted peer may be given as an address or as a range. From a list like "HTTPS, http" the
    // first entry counts, in lower case. Without X-Forwarded-Host the host of the request stays,
    // and a scheme like "ftp" or a host with a space and a slash is passed over. An empty list or
    // another address trusts nobody here, since the requests come from 127.0.0.1.
    struct Case {
        std::string trusted; // [Security] TrustedProxies
        std::vector<std::pair<std::string, std::string>> headers;
        std::string scheme, host;
    } cases[] = {
        {"127.0.0.1",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "api.example.com"}},
         "https",
         "api.example.com"},
        {"127.0.0.0/8",
         {{"X-Forwarded-Proto", "HTTPS, http"}, {"X-Forwarded-Host", "a.example:8443, b"}},
         "https",
         "a.example:8443"},
        {"127.0.0.1", {{"X-Forwarded-Proto", "https"}}, "https", "127.0.0.1:" + port},
        {"127.0.0.1",
         {{"X-Forwarded-Proto", "ftp"}, {"X-Forwarded-Host", "bad host/x"}},
         "http",
         "127.0.0.1:" + port},
        {"",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "api.example.com"}},
         "http",
         "127.0.0.1:" + port},
        {"10.0.0.1",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "api.example.com"}},
         "http",
         "127.0.0.1:" + port},
    };
    const std::string path = ::testing::TempDir() + "proxy-settings.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trusted + " " + c.headers.front().second);
        // The temporary stream is closed at the end of the statement, so the text is fully written
        // when TIniEntries reads the file next.
        std::ofstream(path) << "[Http]\nListenAddress=127.0.0.1\n[Security]\nTrustedProxies=" << c.trusted
                            << "\n";
        // Takes effect at the next request without a restart, as the servers' TrustsProxyPeer
        // reads this pointer each time it is asked.
        TestIniEntries = std::make_unique<TIniEntries>(path);
        auto swagger = boost::json::parse(Get(*Auth, "openapi/swagger.json", c.headers).Body).as_object();
        EXPECT_EQ(swagger["host"], c.host.c_str());
        EXPECT_EQ(swagger["schemes"], (boost::json::array{boost::json::string(c.scheme)}));
        auto openApi3 = boost::json::parse(Get(*Auth, "openapi/openapi.json", c.headers).Body).as_object();
        // The expected base is the origin plus the server's path; the documents and the page must
        // agree on it.
        const std::string base = c.scheme + "://" + c.host + "/korvl/brenmoor/auth";
        EXPECT_EQ(openApi3["servers"].at(0).at("url"), base.c_str());
        const std::string page = Get(*Auth, "swaggerui", c.headers).Body;
        EXPECT_NE(page.find("url: \"" + base + "/openapi/openapi.json\""), std::string::npos);
        EXPECT_NE(page.find("url: \"" + base + "/openapi/swagger.json\""), std::string::npos);
    }
    // Puts the usual settings back, without which the tests that run later would keep the last
    // case's proxy list.
    std::remove(path.c_str());
    UseLoopbackSettings();
}

TEST_F(OpenApiTest, QueryChoosesSecurityAndIndentation) {
    // Both the name and the value of authmode are matched ignoring case. An unknown value leaves
    // the server's own choice, and "jwt" brings the definition even to the open auth server.
    EXPECT_FALSE(Document(*Api, "?authmode=none").contains("securityDefinitions"));
    EXPECT_FALSE(Document(*Api, "?AuthMode=NONE").contains("securityDefinitions"));
    EXPECT_TRUE(Document(*Api, "?authmode=other").contains("securityDefinitions"));
    EXPECT_TRUE(Document(*Auth, "?AUTHMODE=Jwt").contains("securityDefinitions"));

    auto indented = Get(*Api, "openapi/swagger.json?jsonindent=2");
    // The 24 characters end with the second line break, which shows the two-space indent and the
    // CR LF line ends.
    EXPECT_EQ(indented.Body.substr(0, 24), "{\r\n  \"swagger\": \"2.0\",\r\n");
    EXPECT_NE(indented.Body.find("\r\n  \"securityDefinitions\": {\r\n    \"jwt\": {\r\n      \"type\""),
              std::string::npos);
    auto plain = Get(*Api, "openapi/swagger.json?JsonIndent=2&authmode=none");
    EXPECT_EQ(plain.Body.substr(0, 24), "{\r\n  \"swagger\": \"2.0\",\r\n");
    EXPECT_EQ(plain.Body.find("securityDefinitions"), std::string::npos);
    // A text, a negative number, one far too large and an empty value are ignored: the document
    // then comes in its compact form, which starts with a brace directly followed by a quote.
    for (const std::string ignored : {"x", "-1", "1000000", ""})
        EXPECT_EQ(Get(*Api, "openapi/swagger.json?jsonindent=" + ignored).Body.substr(0, 2), "{\"")
            << ignored;
    EXPECT_EQ(Get(*Api, "openapi/swagger.json", {}).StatusCode, 200);
    // The path exists for GET alone. A refused method still gets the service-version header and an
    // Allow header naming the method that works.
    auto post = THttpClient::Fetch(Auth->HttpDispatcher().Port(), "POST",
                                   "/korvl/brenmoor/auth/openapi/swagger.json");
    EXPECT_EQ(post.StatusCode, 405);
    EXPECT_EQ(post.Header("Allow"), "GET");
    EXPECT_EQ(post.Header("service-version"), "2");
}

// An answered document is, byte for byte, the document written for the request's origin, however
// many origins, documents and servers a thread answers in turn (more than it keeps filled).
TEST(ApiDocuments, AnAnswerIsTheDocumentWrittenForItsOrigin) {
    const std::vector<TServiceContract> contracts = ServiceContractsOfModel("DocApi");
    const std::string authBase = "/korvl/brenmoor/auth", apiBase = "/korvl/brenmoor/api";
    // An empty list, so the answers can be compared with documents written from the contracts
    // alone.
    const std::vector<TApiOperation> none;
    const TApiDocuments auth(contracts, authBase, none), api(contracts, apiBase, none);
    struct Case {
        const TApiDocuments* documents;
        const std::string* basePath;
        TApiDocumentKind kind;
        std::string query;
        bool jwt;
        int indent;
        TClientOrigin origin;
    };
    std::vector<Case> cases;
    const TClientOrigin origins[] = {
        {"http", "127.0.0.1:8080"},  {"https", "api.example.com"}, {"http", ""},
        {"https", "a.example:8443"}, {"http", "h\"quoted\\"},      {"https", "127.0.0.1:8080"}};
    // Two rounds of six origins with three cases make 36 answers. The second round asks again for
    // documents already answered, after many others have come in between.
    for (int round = 0; round < 2; ++round)
        for (const auto& origin : origins) {
            // The jwt and indent members repeat what the query asks for, because the expected text
            // is written without looking at the query: "?jsonindent=3" goes with 3 and
            // "?authmode=none" with false.
            cases.push_back({&auth, &authBase, TApiDocumentKind::Swagger2, "", true, 0, origin});
            cases.push_back({&api, &apiBase, TApiDocumentKind::OpenApi3, "?authmode=none", false, 0, origin});
            cases.push_back({&auth, &authBase, TApiDocumentKind::OpenApi3, "?jsonindent=3", true, 3, origin});
        }
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.basePath + c.query + " " + c.origin.Scheme + "://" + c.origin.Host);
        const TSwaggerDocumentOptions options{
            .Host = c.origin.Host, .Scheme = c.origin.Scheme, .BasePath = *c.basePath, .Jwt = c.jwt};
        // The reference text is written anew for each case straight from the contracts, so
        // anything left over from an earlier answer would show as a difference.
        const std::string expected =
            JsonWrite(c.kind == TApiDocumentKind::OpenApi3 ? OpenApi3Document(contracts, options)
                                                           : SwaggerDocument(contracts, options),
                      {.Indent = c.indent});
        // The request is made in memory and the response goes into the buffer sink, so no socket
        // is involved.
        THttpRequest request;
        request.RawQuery = c.query;
        TBufferSink sink;
        THttpResponse response(sink);
        THttpContext context{request, response, std::nullopt};
        c.documents->Answer(context, c.kind, true, c.origin);
        // Ends the response before the sink is read for its status, headers and body.
        response.Complete();
        EXPECT_EQ(sink.StatusCode, 200);
        // The length must follow the document of this very origin, since hosts of different
        // lengths change the size.
        EXPECT_EQ(sink.Header("Content-Length"), std::to_string(expected.size()));
        EXPECT_EQ(sink.Body, expected);
    }
}

// Both versions, with and without security, pass the validator and the linter with no error.
TEST_F(OpenApiTest, DocumentsPassAnIndependentValidatorAndALinter) {
    // Checked first, so that a missing installation is reported with the command to run and not as
    // a failure of the script.
    ASSERT_TRUE(fs::exists(NPM_FOLDER / "node_modules/@apidevtools/swagger-parser"))
        << "run npm ci in " << NPM_FOLDER.lexically_normal();
    // The process id keeps test runs at the same time from writing into each other's folder.
    fs::path folder = fs::temp_directory_path() / ("bds-openapi-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::string files;
    struct Case {
        TRestServerModule* module;
        std::string query, name;
    } cases[] = {{Auth.get(), "", "auth.json"},
                 {Auth.get(), "?authmode=jwt&jsonindent=4", "auth-jwt.json"},
                 {Api.get(), "", "api.json"},
                 {Api.get(), "?authmode=none", "api-none.json"},
                 {Auth.get(), "", "auth-openapi3.json"},
                 {Api.get(), "?jsonindent=2", "api-openapi3.json"},
                 {Api.get(), "?authmode=none", "api-none-openapi3.json"}};
    for (const auto& c : cases) {
        // The file name decides what is fetched: "api-openapi3.json" holds "openapi3" and asks for
        // openapi.json, while "api-none.json" asks for swagger.json.
        const std::string document =
            c.name.find("openapi3") != std::string::npos ? "openapi.json" : "swagger.json";
        auto response = Get(*c.module, "openapi/" + document + c.query);
        ASSERT_EQ(response.StatusCode, 200);
        std::ofstream(folder / c.name, std::ios::binary) << response.Body;
        // The paths are collected in quotes, so that a single run of node checks the seven files.
        files += " '" + (folder / c.name).string() + "'";
    }
    // Sends the error output into the pipe as well, so that the failure message at the end shows
    // what the validator printed.
    std::string command = "node '" + (NPM_FOLDER / "validate.js").string() + "'" + files + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // Reads until the end of the output before closing, so the script is not held up by a full
    // pipe.
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    // Waits for the script to end. The status is 0 only when it exited normally with code 0.
    int status = ::pclose(pipe);
    fs::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
}

TEST_F(OpenApiTest, PageStartsSwaggerUiOnTheDocumentOfTheAddressedHost) {
    auto page = Get(*Auth, "swaggerui?authmode=none&x=%3C", {{"Host", "docs.example:8443"}});
    EXPECT_EQ(page.StatusCode, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.Header("service-version"), "2");
    const std::string& html = page.Body;
    // The entries are pieces of the finished page, searched one by one and printed when missing.
    // The order of the two URLs within the page is not checked here.
    for (const std::string& part : std::vector<std::string>{
             "<title>Server API</title>",
             "{ url: \"http://docs.example:8443/korvl/brenmoor/auth/openapi/"
             "openapi.json?authmode=none\\u0026x=%3C\", name: \"OpenAPI 3.0 (Authorize takes the token "
             "alone)\" },",
             "{ url: \"http://docs.example:8443/korvl/brenmoor/auth/openapi/"
             "swagger.json?authmode=none\\u0026x=%3C\", name: \"Swagger 2.0 (Authorize takes \\\"Bearer "
             "\\u003Ctoken\\u003E\\\")\" }",
             "displayOperationId: false,",
             "docExpansion: \"list\",",
             "filter: true,",
             "deepLinking: true,",
             "showExtensions: true,",
             "showCommonExtensions: true,",
             "tryItOutEnabled: true,",
             "presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],",
             "layout: \"StandaloneLayout\"",
             std::string(
                 "<link rel=\"stylesheet\" type=\"text/css\" href=\"https://unpkg.com/swagger-ui-dist@3.52.5/"
                 "swagger-ui.css\" integrity=\"") +
                 SWAGGER_UI_CSS_SRI + "\" crossorigin=\"anonymous\">",
             std::string("<script src=\"https://unpkg.com/swagger-ui-dist@3.52.5/swagger-ui-bundle.js\" "
                         "integrity=\"") +
                 SWAGGER_UI_BUNDLE_SRI + "\" crossorigin=\"anonymous\"></script>",
             std::string(
                 "<script src=\"https://unpkg.com/swagger-ui-dist@3.52.5/swagger-ui-standalone-preset.js\" "
                 "integrity=\"") +
                 SWAGGER_UI_PRESET_SRI + "\" crossorigin=\"anonymous\"></script>",
         })
        EXPECT_NE(html.find(part), std::string::npos) << part;

    // Without a query the URL ends at the document; the API page points at the API's document.
    auto api = Get(*Api, "swaggerui");
    // No Host header is given here, so the address connected to appears in the URLs.
    std::string port = std::to_string(Api->HttpDispatcher().Port());
    EXPECT_NE(
        api.Body.find("url: \"http://127.0.0.1:" + port + "/korvl/brenmoor/api/openapi/swagger.json\","),
        std::string::npos);
    EXPECT_NE(
        api.Body.find("url: \"http://127.0.0.1:" + port + "/korvl/brenmoor/api/openapi/openapi.json\","),
        std::string::npos);
}

TEST(SwaggerUi, RequestTextEntersThePageOnlyAsAnEscapedLiteral) {
    struct Case {
        std::string text, literal;
    } cases[] = {
        {"http://h/x?a=1", "\"http://h/x?a=1\""},
        {"\"</script><script>alert(1)</script>",
         "\"\\\"\\u003C/script\\u003E\\u003Cscript\\u003Ealert(1)\\u003C/script\\u003E\""},
        {"a&b\\c\n", "\"a\\u0026b\\\\c\\n\""},
        {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7", "\"\\u2028\\u2029\xE2\x80\xA7\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptStringLiteral(c.text), c.literal);
    // Both URLs hold the closing tag, so the raw text may not turn up in either of the two places.
    std::string page = SwaggerUiPage({"http://h/?q=</script>", "http://h/?q=</script>"}, {});
    EXPECT_EQ(page.find("q=</script>"), std::string::npos);
}

// The page names its files below the base it is given, keeps their hashes, and carries a line of
// text with the document's link (HTML-escaped) that only a started Swagger UI removes.
TEST(SwaggerUi, PageLoadsTheFilesFromItsBaseAndFallsBackToALink) {
    // The first URL is that of the OpenAPI 3.0 document and the second that of Swagger 2.0. Their
    // query holds <, a quote and &, which must be escaped for HTML in the links.
    const std::string page = SwaggerUiPage(
        {"http://h:1/a/openapi/openapi.json?x=<\"&", "http://h:1/a/openapi/swagger.json?x=<\"&"}, {},
        "/a/swaggerui/");
    for (const std::string& part : std::vector<std::string>{
             std::string("href=\"/a/swaggerui/swagger-ui.css\" integrity=\"") + SWAGGER_UI_CSS_SRI + "\"",
             std::string("<script src=\"/a/swaggerui/swagger-ui-bundle.js\" integrity=\"") +
                 SWAGGER_UI_BUNDLE_SRI,
             std::string("<script src=\"/a/swaggerui/swagger-ui-standalone-preset.js\" integrity=\"") +
                 SWAGGER_UI_PRESET_SRI,
             "<p id=\"swagger-ui-fallback\">Swagger UI could not be loaded. The API document is at <a "
             "href=\"http://h:1/a/openapi/swagger.json?x=&lt;&quot;&amp;\">http://h:1/a/openapi/"
             "swagger.json?x=&lt;&quot;&amp;</a> (as OpenAPI 3.0: <a "
             "href=\"http://h:1/a/openapi/openapi.json?x=&lt;&quot;&amp;\">http://h:1/a/openapi/"
             "openapi.json?x=&lt;&quot;&amp;</a>).</p>",
             "if (typeof SwaggerUIBundle === \"undefined\") return;",
         })
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // With a base of its own, the page must not name the public network address for any of the
    // files.
    EXPECT_EQ(page.find("unpkg.com"), std::string::npos);
}

// The files are read from a folder once; a missing one leaves the set incomplete, so that the page
// takes all three from the network rather than mixing sources.
TEST(SwaggerUi, FilesAreReadFromTheFolder) {
    const fs::path folder = fs::temp_directory_path() / ("bds-swagger-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Each temporary stream closes at the end of its statement, so the file is complete before the
    // folder is loaded.
    std::ofstream(folder / "swagger-ui.css") << "css";
    std::ofstream(folder / "swagger-ui-bundle.js") << "bundle";
    // Two of the three files are there, which is not enough for a complete set. The third is
    // written afterwards and the folder loaded a second time.
    auto some = LoadSwaggerUiFiles(folder.string() + "/");
    EXPECT_FALSE(some->Complete());
    std::ofstream(folder / "swagger-ui-standalone-preset.js") << "preset";
    auto all = LoadSwaggerUiFiles(folder.string() + "/");
    EXPECT_TRUE(all->Complete());
    EXPECT_EQ(all->Content.at("swagger-ui-bundle.js"), "bundle");
    // Wrapped in std::string so that the texts are compared and not, as could happen with
    // character pointers, their addresses.
    EXPECT_EQ(std::string(SwaggerUiFileType("swagger-ui.css")), "text/css; charset=utf-8");
    EXPECT_EQ(std::string(SwaggerUiFileType("swagger-ui-bundle.js")),
              "application/javascript; charset=utf-8");
    fs::remove_all(folder);
}

// The version, the network address and the three hashes have to be changed together. A browser
// refuses a file whose bytes do not match its integrity value, so a new release with the old
// hashes would leave the page without Swagger UI.
TEST(SwaggerUi, PinnedHashesAreThoseOfThePinnedRelease) {
    fs::path dist = NPM_FOLDER / "node_modules/swagger-ui-dist";
    ASSERT_TRUE(fs::exists(dist / "package.json")) << "run npm ci in " << NPM_FOLDER.lexically_normal();
    auto package = boost::json::parse(ReadFile(dist / "package.json")).as_object();
    EXPECT_EQ(package["version"], SWAGGER_UI_VERSION);
    // The address is put together from the version constant, so it cannot point at another release
    // than the one whose hashes are checked below.
    EXPECT_EQ(std::string(SWAGGER_UI_CDN),
              std::string("https://unpkg.com/swagger-ui-dist@") + SWAGGER_UI_VERSION + "/");
    // Hashes the installed files themselves, so the comparison needs no network.
    EXPECT_EQ(Sha384Sri(ReadFile(dist / "swagger-ui.css")), SWAGGER_UI_CSS_SRI);
    EXPECT_EQ(Sha384Sri(ReadFile(dist / "swagger-ui-bundle.js")), SWAGGER_UI_BUNDLE_SRI);
    EXPECT_EQ(Sha384Sri(ReadFile(dist / "swagger-ui-standalone-preset.js")), SWAGGER_UI_PRESET_SRI);
}

} // namespace
