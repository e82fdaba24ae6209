#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Http.Request.h"

// The resources of a REST server that every client may fetch without a token: the Swagger UI page
// (with the files of its release below it) and the two API documents. Declared here once: the
// host routes them by these names and the API server's token step lets them through by the same
// names.

enum class TPublicResource { SwaggerUiPage, Swagger2Document, OpenApi3Document };

struct TPublicPath {
    TPublicResource Resource;
    std::string_view Path; // below the server's base path, segments joined by "/"
};

inline constexpr TPublicPath PUBLIC_PATHS[] = {
    {TPublicResource::SwaggerUiPage, "swaggerui"},
    {TPublicResource::Swagger2Document, "openapi/swagger.json"},
    {TPublicResource::OpenApi3Document, "openapi/openapi.json"},
};

// The path of a resource, as in PUBLIC_PATHS.
std::string_view PublicPath(TPublicResource resource);

// The host's rule: the resource the server's own segments name, each segment matched whole and
// ignoring case as operations are.
std::optional<TPublicResource> PublicResourceOf(const std::vector<std::string>& segments);
// The name of a file of the Swagger UI release the segments ask for ("swaggerui/<file>"), if any.
std::optional<std::string> SwaggerUiFileOf(const std::vector<std::string>& segments);

// The token step's rule: the request passes the API server without a token when it is a preflight
// (method OPTIONS in any case) or its decoded path contains "/" and a public path anywhere (exact
// case; the query string is never examined). The files below the page pass with it.
bool RequestIsPublic(const THttpRequest& request);
