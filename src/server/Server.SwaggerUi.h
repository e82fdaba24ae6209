#pragma once

#include <string>

// The Swagger UI page of a service server. It loads one pinned release of Swagger UI from a public
// content-delivery network; every file carries its Subresource Integrity hash, so the browser runs
// only the exact bytes of that release.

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

struct TSwaggerUIOptions {
    bool Enabled = false;
    bool ShowFilter = false;
    bool TryItOutEnabled = false;
};

// The HTML page, titled "Server API", that starts Swagger UI on documentUrl. The URL comes from the
// request (its Host and query), so it enters the page's script only as an escaped string literal.
std::string SwaggerUiPage(const std::string& documentUrl, const TSwaggerUIOptions& options);

// A JavaScript string literal that is safe inside an HTML script element: JSON escapes plus "<",
// ">", "&", U+2028 and U+2029 as \u escapes.
std::string ScriptStringLiteral(const std::string& text);
