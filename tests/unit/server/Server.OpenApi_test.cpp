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
#include "server/Api.Server.Module.h"
#include "server/Auth.Server.Module.h"
#include "server/Server.SwaggerUi.h"
#include "support/HttpClient.h"
#include "support/LoopbackSettings.h"

namespace fs = std::filesystem;

namespace {

const auto* const LOOPBACK = ::testing::AddGlobalTestEnvironment(new TLoopbackSettings);

// The npm folder with the validator and the pinned Swagger UI release ("npm ci" installs it).
const fs::path NPM_FOLDER = fs::path(BDS_SOURCE_DIR) / "tests/openapi";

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

const bool Registered = [] {
    RegisterServiceContract<IDocService, TDocService>(
        "IDocService", "DocAuth",
        {ServiceOperation("Login", &IDocService::Login, {"username", "password", "clientVersion"}),
         ServiceOperation("Check", &IDocService::Check, {"clientVersion"}),
         ServiceOperation("Find", &IDocService::Find, {"key"}, "GET"),
         ServiceOperation("Forget", &IDocService::Forget, {})});
    RegisterServiceContract<IDocService, TDocService>(
        "IApiDocService", "DocApi", {ServiceOperation("Check", &IDocService::Check, {"clientVersion"})});
    return true;
}();

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Sha384Sri(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha384(), nullptr);
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
    base64.resize(static_cast<size_t>(written));
    return "sha384-" + base64;
}

class OpenApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        serverConfig->SetJwtTokenSecret(std::string(32, 's'));
        Auth = std::make_unique<TAuthServerModule>();
        Auth->StartAuthServer("http://127.0.0.1:0/korvl/brenmoor/", "DocAuth");
        Api = std::make_unique<TApiServerModule>();
        Api->StartApiServer("http://127.0.0.1:0/korvl/brenmoor/", "DocApi");
    }
    static void TearDownTestSuite() {
        Api.reset();
        Auth.reset();
    }

    // The document or page as served; the caller checks the status.
    static THttpClientResponse Get(TRestServerModule& module, const std::string& path,
                                   std::vector<std::pair<std::string, std::string>> headers = {}) {
        std::string segment = &module == Auth.get() ? "auth/" : "api/";
        return THttpClient::Fetch(module.HttpDispatcher().Port(), "GET", "/korvl/brenmoor/" + segment + path,
                                  headers);
    }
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

TEST_F(OpenApiTest, DocumentListsTheServersOwnOperations) {
    auto document = Document(*Auth);
    std::string host = "127.0.0.1:" + std::to_string(Auth->HttpDispatcher().Port());
    EXPECT_EQ(document["swagger"], "2.0");
    EXPECT_EQ(document["info"], (boost::json::object{{"title", "Server API"}, {"version", "3"}}));
    EXPECT_EQ(document["host"], host.c_str());
    EXPECT_EQ(document["basePath"], "/korvl/brenmoor/auth");
    EXPECT_FALSE(document.contains("securityDefinitions"));
    EXPECT_FALSE(document.contains("security"));

    const auto& paths = document["paths"].as_object();
    std::vector<std::string> names;
    for (const auto& path : paths)
        names.emplace_back(path.key());
    EXPECT_EQ(names, (std::vector<std::string>{"/DocService/Login", "/DocService/Check", "/DocService/Find",
                                               "/DocService/Forget"}));
    EXPECT_EQ(paths.at("/DocService/Login"), boost::json::parse(R"({"post": {
        "operationId": "DocService.Login", "tags": ["DocService"],
        "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object",
            "properties": {"username": {"type": "string"}, "password": {"type": "string"},
                           "clientVersion": {"type": "string"}},
            "required": ["username", "password", "clientVersion"]}}],
        "responses": {"200": {"description": "Successful response",
            "schema": {"type": "object", "properties": {"value": {"type": "string"}}}}}}})"));
    EXPECT_EQ(paths.at("/DocService/Find").at("get").at("parameters"),
              boost::json::parse(R"([{"in": "query", "name": "key", "required": true, "type": "string"}])"));
    EXPECT_EQ(paths.at("/DocService/Check").at("post").at("responses"),
              boost::json::parse(
                  R"({"200": {"description": "Successful response", "schema": {"type": "object"}}})"));
    EXPECT_EQ(paths.at("/DocService/Forget").at("post").at("responses"),
              boost::json::parse(R"({"204": {"description": "Successful response"}})"));

    // The API server's document holds only its own contract, behind the "jwt" definition.
    auto api = Document(*Api);
    EXPECT_EQ(api["basePath"], "/korvl/brenmoor/api");
    EXPECT_EQ(api["paths"].as_object().size(), 1u);
    EXPECT_TRUE(api["paths"].as_object().contains("/ApiDocService/Check"));
    EXPECT_EQ(api["securityDefinitions"],
              boost::json::parse(R"({"jwt": {"type": "apiKey", "name": "Authorization", "in": "header"}})"));
    EXPECT_EQ(api["security"], boost::json::parse(R"([{"jwt": []}])"));
}

TEST_F(OpenApiTest, QueryChoosesSecurityAndIndentation) {
    EXPECT_FALSE(Document(*Api, "?authmode=none").contains("securityDefinitions"));
    EXPECT_FALSE(Document(*Api, "?AuthMode=NONE").contains("securityDefinitions"));
    EXPECT_TRUE(Document(*Api, "?authmode=other").contains("securityDefinitions"));
    EXPECT_TRUE(Document(*Auth, "?AUTHMODE=Jwt").contains("securityDefinitions"));

    auto indented = Get(*Api, "openapi/swagger.json?jsonindent=2");
    EXPECT_EQ(indented.Body.substr(0, 24), "{\r\n  \"swagger\": \"2.0\",\r\n");
    EXPECT_NE(indented.Body.find("\r\n  \"securityDefinitions\": {\r\n    \"jwt\": {\r\n      \"type\""),
              std::string::npos);
    auto plain = Get(*Api, "openapi/swagger.json?JsonIndent=2&authmode=none");
    EXPECT_EQ(plain.Body.substr(0, 24), "{\r\n  \"swagger\": \"2.0\",\r\n");
    EXPECT_EQ(plain.Body.find("securityDefinitions"), std::string::npos);
    for (const std::string ignored : {"x", "-1", "1000000", ""})
        EXPECT_EQ(Get(*Api, "openapi/swagger.json?jsonindent=" + ignored).Body.substr(0, 2), "{\"")
            << ignored;
    EXPECT_EQ(Get(*Api, "openapi/swagger.json", {}).StatusCode, 200);
    auto post = THttpClient::Fetch(Auth->HttpDispatcher().Port(), "POST",
                                   "/korvl/brenmoor/auth/openapi/swagger.json");
    EXPECT_EQ(post.StatusCode, 405);
    EXPECT_EQ(post.Header("Allow"), "GET");
    EXPECT_EQ(post.Header("service-version"), "2");
}

TEST_F(OpenApiTest, DocumentsPassAnIndependentSwaggerValidator) {
    ASSERT_TRUE(fs::exists(NPM_FOLDER / "node_modules/@apidevtools/swagger-parser"))
        << "run npm ci in " << NPM_FOLDER.lexically_normal();
    fs::path folder = fs::temp_directory_path() / ("bds-openapi-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::string files;
    struct Case {
        TRestServerModule* module;
        std::string query, name;
    } cases[] = {{Auth.get(), "", "auth.json"},
                 {Auth.get(), "?authmode=jwt&jsonindent=4", "auth-jwt.json"},
                 {Api.get(), "", "api.json"},
                 {Api.get(), "?authmode=none", "api-none.json"}};
    for (const auto& c : cases) {
        auto response = Get(*c.module, "openapi/swagger.json" + c.query);
        ASSERT_EQ(response.StatusCode, 200);
        std::ofstream(folder / c.name, std::ios::binary) << response.Body;
        files += " '" + (folder / c.name).string() + "'";
    }
    std::string command = "node '" + (NPM_FOLDER / "validate.js").string() + "'" + files + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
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
    for (const std::string& part : std::vector<std::string>{
             "<title>Server API</title>",
             "url: "
             "\"http://docs.example:8443/korvl/brenmoor/auth/openapi/"
             "swagger.json?authmode=none\\u0026x=%3C\",",
             "displayOperationId: false,",
             "docExpansion: \"list\",",
             "filter: true,",
             "deepLinking: true,",
             "showExtensions: true,",
             "showCommonExtensions: true,",
             "tryItOutEnabled: true,",
             "presets: [SwaggerUIBundle.presets.apis]",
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
    std::string port = std::to_string(Api->HttpDispatcher().Port());
    EXPECT_NE(
        api.Body.find("url: \"http://127.0.0.1:" + port + "/korvl/brenmoor/api/openapi/swagger.json\","),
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
    std::string page = SwaggerUiPage("http://h/?q=</script>", {});
    EXPECT_EQ(page.find("q=</script>"), std::string::npos);
}

// The page names its files below the base it is given, keeps their hashes, and carries a line of
// text with the document's link (HTML-escaped) that only a started Swagger UI removes.
TEST(SwaggerUi, PageLoadsTheFilesFromItsBaseAndFallsBackToALink) {
    const std::string page =
        SwaggerUiPage("http://h:1/a/openapi/swagger.json?x=<\"&", {}, "/a/swaggerui/");
    for (const std::string& part : std::vector<std::string>{
             std::string("href=\"/a/swaggerui/swagger-ui.css\" integrity=\"") + SWAGGER_UI_CSS_SRI + "\"",
             std::string("<script src=\"/a/swaggerui/swagger-ui-bundle.js\" integrity=\"") + SWAGGER_UI_BUNDLE_SRI,
             std::string("<script src=\"/a/swaggerui/swagger-ui-standalone-preset.js\" integrity=\"") +
                 SWAGGER_UI_PRESET_SRI,
             "<p id=\"swagger-ui-fallback\">Swagger UI could not be loaded. The API document is at <a "
             "href=\"http://h:1/a/openapi/swagger.json?x=&lt;&quot;&amp;\">http://h:1/a/openapi/"
             "swagger.json?x=&lt;&quot;&amp;</a>.</p>",
             "if (typeof SwaggerUIBundle === \"undefined\") return;",
         })
        EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(page.find("unpkg.com"), std::string::npos);
}

// The files are read from a folder once; a missing one leaves the set incomplete, so that the page
// takes all three from the network rather than mixing sources.
TEST(SwaggerUi, FilesAreReadFromTheFolder) {
    const fs::path folder = fs::temp_directory_path() / ("bds-swagger-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "swagger-ui.css") << "css";
    std::ofstream(folder / "swagger-ui-bundle.js") << "bundle";
    auto some = LoadSwaggerUiFiles(folder.string() + "/");
    EXPECT_FALSE(some->Complete());
    std::ofstream(folder / "swagger-ui-standalone-preset.js") << "preset";
    auto all = LoadSwaggerUiFiles(folder.string() + "/");
    EXPECT_TRUE(all->Complete());
    EXPECT_EQ(all->Content.at("swagger-ui-bundle.js"), "bundle");
    EXPECT_EQ(std::string(SwaggerUiFileType("swagger-ui.css")), "text/css; charset=utf-8");
    EXPECT_EQ(std::string(SwaggerUiFileType("swagger-ui-bundle.js")), "application/javascript; charset=utf-8");
    fs::remove_all(folder);
}

TEST(SwaggerUi, PinnedHashesAreThoseOfThePinnedRelease) {
    fs::path dist = NPM_FOLDER / "node_modules/swagger-ui-dist";
    ASSERT_TRUE(fs::exists(dist / "package.json")) << "run npm ci in " << NPM_FOLDER.lexically_normal();
    auto package = boost::json::parse(ReadFile(dist / "package.json")).as_object();
    EXPECT_EQ(package["version"], SWAGGER_UI_VERSION);
    EXPECT_EQ(std::string(SWAGGER_UI_CDN),
              std::string("https://unpkg.com/swagger-ui-dist@") + SWAGGER_UI_VERSION + "/");
    EXPECT_EQ(Sha384Sri(ReadFile(dist / "swagger-ui.css")), SWAGGER_UI_CSS_SRI);
    EXPECT_EQ(Sha384Sri(ReadFile(dist / "swagger-ui-bundle.js")), SWAGGER_UI_BUNDLE_SRI);
    EXPECT_EQ(Sha384Sri(ReadFile(dist / "swagger-ui-standalone-preset.js")), SWAGGER_UI_PRESET_SRI);
}

} // namespace
