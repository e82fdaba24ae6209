#pragma once

#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "platform/http/Http.Context.h"
#include "server/Server.ClientOrigin.h"

// The Swagger UI page of a service server. It loads one pinned release of Swagger UI: from the server
// itself when its files stand in the folder "swagger-ui" beside the executable (the build and the
// install put them there from the npm lock file), else from a public content-delivery network. Every
// file carries its Subresource Integrity hash, so the browser runs only the exact bytes of that
// release, wherever they come from. When neither source loads, the page shows a line of text with a
// link to the JSON document.

// The pinned release and where its files are fetched from.
inline constexpr const char* SWAGGER_UI_VERSION = "3.52.5";
inline constexpr const char* SWAGGER_UI_CDN = "https://unpkg.com/swagger-ui-dist@3.52.5/";
// sha384 of each file of that release, in SRI form.
inline constexpr const char* SWAGGER_UI_CSS_SRI =
    "sha384-NYk8IDQuLP9FVPiLTRpPctm/DNyEr5RYM+oWo/bKuKuULbzRx4vXXe0PtYp+61w6";
inline constexpr const char* SWAGGER_UI_BUNDLE_SRI =
    "sha384-BWurT7DoPmvNONn2eTOVKmI5hnmyyI/aZucEobRr6vXYEquesdCvhVbYMzMJjKkn";
inline constexpr const char* SWAGGER_UI_PRESET_SRI =
    "sha384-+PppK9yWbWLTPGMUWborQ2V1Xk0Gk2ugovL3eiL0sjp7IHWzTaZ0OsKERwpQHLUn";

// The files of the release the page loads, by name.
inline constexpr const char* SWAGGER_UI_FILES[] = {"swagger-ui.css", "swagger-ui-bundle.js",
                                                   "swagger-ui-standalone-preset.js"};

// The files of the release as read from a folder at start; a file that is missing there is absent.
struct TSwaggerUiFiles {
    std::map<std::string, std::string> Content;
    // All three are there: the page loads them from the server.
    bool Complete() const { return Content.size() == std::size(SWAGGER_UI_FILES); }
};

// The folder "swagger-ui" beside the executable, with a trailing "/".
std::string SwaggerUiFolder();
// Reads the release's files from folder (ending with "/").
std::shared_ptr<const TSwaggerUiFiles> LoadSwaggerUiFiles(const std::string& folder);
// The content type of one of the release's files.
const char* SwaggerUiFileType(const std::string& name);

struct TSwaggerUIOptions {
    bool Enabled = false;
    bool ShowFilter = false;
    bool TryItOutEnabled = false;
};

// The absolute URLs of the server's two API documents.
struct TSwaggerUiDocuments {
    std::string OpenApi3; // ".../openapi/openapi.json", shown first: its Authorize takes the token alone
    std::string Swagger2; // ".../openapi/swagger.json"
};

// The HTML page, titled "Server API", that starts Swagger UI with both documents to choose from in
// its top bar (the OpenAPI 3.0 one first), loading the release's files from filesBase (the server's
// own path ending in "swaggerui/", or SWAGGER_UI_CDN). The URLs come from the request (its Host and
// query), so they enter the page's script only as escaped string literals and its text only
// HTML-escaped.
std::string SwaggerUiPage(const TSwaggerUiDocuments& documents, const TSwaggerUIOptions& options,
                          const std::string& filesBase = SWAGGER_UI_CDN);

// The names the top bar gives the two documents.
inline constexpr const char* SWAGGER_UI_OPENAPI3_NAME = "OpenAPI 3.0 (Authorize takes the token alone)";
inline constexpr const char* SWAGGER_UI_SWAGGER2_NAME = "Swagger 2.0 (Authorize takes \"Bearer <token>\")";

// A JavaScript string literal that is safe inside an HTML script element: JSON escapes plus "<",
// ">", "&", U+2028 and U+2029 as \u escapes.
std::string ScriptStringLiteral(const std::string& text);

// Answers 200 with the page of a server whose base URL has the path basePath, as the client
// addressed it (origin; without a host the URLs are the paths alone). The documents' URLs get the
// page request's query unchanged. The release's files come from the server when files holds them
// all, from the network otherwise.
void AnswerSwaggerUiPage(THttpContext& context, const std::string& basePath, const TClientOrigin& origin,
                         const TSwaggerUIOptions& options, const TSwaggerUiFiles* files);

// Answers 200 with the file of the release called name, which files holds, for GET or HEAD: one
// pinned release, so the bytes behind a name never change and the answer may be cached a day.
void AnswerSwaggerUiFile(THttpResponse& response, const TSwaggerUiFiles& files, const std::string& name);
