#include "server/Server.PublicPaths.h"

#include <gtest/gtest.h>

namespace {

const std::string BASE = "/korvl/brenmoor/api/";

std::optional<TPublicResource> HostResource(const std::string& ownRawPath) {
    return PublicResourceOf(SplitPathSegments(ownRawPath));
}

} // namespace

// The token step's rule: the decoded path contains "/" and a public path, in exact case; a
// preflight in any spelling; never the query.
TEST(PublicPaths, TokenStepLetsThroughExactlyThePublicRequests) {
    struct Case {
        std::string method;
        std::string path; // decoded, with the base path
        bool exempt;
    };
    const Case cases[] = {
        {"OPTIONS", BASE + "ApiService/TestApi", true},
        {"Options", BASE + "ApiService/TestApi", true},
        {"GET", BASE + "swaggerui", true},
        {"GET", BASE + "swaggerui/index.html", true},
        {"GET", BASE + "swaggerui/swagger-ui.css", true},
        {"GET", BASE + "openapi/swagger.json", true},
        {"GET", BASE + "openapi/openapi.json", true},
        {"POST", "/x/openapi/swagger.jsonx", true},
        // Anywhere in the path: the host answers these 404 (see below), so no operation runs.
        {"POST", BASE + "swaggerui/../ApiService/TestApi", true},
        {"POST", BASE + "ApiService/TestApi/swaggerui", true},
        {"GET", BASE + "OpenApi/openapi.json", false},
        {"GET", BASE + "SwaggerUI", false},
        {"GET", BASE + "swagger.json", false},
        {"GET", BASE + "openapi", false},
        {"GET", BASE + "xswaggerui", false},
        {"GET", BASE + "x-openapi/swagger.json", false},
        {"GET", BASE + "openapi%2Fswagger.json", false}, // still encoded: not a decoded path
        {"GET", "swaggerui", false},
        {"POST", BASE + "ApiService/TestApi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        THttpRequest request;
        request.Method = c.method;
        request.Path = c.path;
        EXPECT_EQ(RequestIsPublic(request), c.exempt);
    }
    // The query string never lifts the refusal.
    THttpRequest request;
    request.Method = "GET";
    request.Path = BASE + "ApiService/TestApi";
    request.Query = request.RawQuery = "?next=/swaggerui";
    request.Target = request.Path + request.RawQuery;
    EXPECT_FALSE(RequestIsPublic(request));
}

// The host's rule: whole segments below the base path, each percent-decoded and matched ignoring
// case; the page's files are one segment below it.
TEST(PublicPaths, HostServesThePublicResourcesByWholeSegments) {
    using R = TPublicResource;
    struct Case {
        std::string ownRawPath;
        std::optional<TPublicResource> resource;
        std::optional<std::string> file;
    };
    const Case cases[] = {
        {"swaggerui", R::SwaggerUiPage, std::nullopt},
        {"SwaggerUI", R::SwaggerUiPage, std::nullopt},
        {"swagger%75i", R::SwaggerUiPage, std::nullopt},
        {"openapi/swagger.json", R::Swagger2Document, std::nullopt},
        {"OpenAPI/Swagger.JSON", R::Swagger2Document, std::nullopt},
        {"openapi/openapi.json", R::OpenApi3Document, std::nullopt},
        {"swaggerui/swagger-ui.css", std::nullopt, "swagger-ui.css"},
        {"SWAGGERUI/swagger-ui-bundle.js", std::nullopt, "swagger-ui-bundle.js"},
        {"swaggerui/", std::nullopt, ""},
        {"xswaggerui", std::nullopt, std::nullopt},
        {"swaggeruix", std::nullopt, std::nullopt},
        {"swaggerui/../ApiService/TestApi", std::nullopt, std::nullopt},
        {"swaggerui%2F..%2FApiService%2FTestApi", std::nullopt, std::nullopt},
        {"swaggerui%2Fswagger-ui.css", std::nullopt, std::nullopt},
        {"openapi%2Fswagger.json", std::nullopt, std::nullopt},
        {"openapi", std::nullopt, std::nullopt},
        {"openapi/swagger.json/x", std::nullopt, std::nullopt},
        {"x/openapi/swagger.json", std::nullopt, std::nullopt},
        {"ApiService/TestApi", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ownRawPath);
        EXPECT_EQ(HostResource(c.ownRawPath), c.resource);
        EXPECT_EQ(SwaggerUiFileOf(SplitPathSegments(c.ownRawPath)), c.file);
    }
}

// Both rules read the one declaration: what the host serves under a public path, spelled as
// declared, passes the token step, and each path names its own resource.
TEST(PublicPaths, EveryDeclaredPathIsServedAndLetThrough) {
    for (const auto& entry : PUBLIC_PATHS) {
        const std::string path(entry.Path);
        SCOPED_TRACE(path);
        EXPECT_EQ(HostResource(path), entry.Resource);
        EXPECT_EQ(PublicPath(entry.Resource), entry.Path);
        THttpRequest request;
        request.Method = "GET";
        request.Path = BASE + path;
        EXPECT_TRUE(RequestIsPublic(request));
        request.Path = BASE + path + "/" + "file.js";
        EXPECT_TRUE(RequestIsPublic(request));
    }
}
