/*
 * Matches requests against the one table of public paths in two ways: the host compares whole
 * segments, while the token step searches the request's path text. Both read PUBLIC_PATHS, so a
 * path added there takes effect in each.
 */
#include "server/Server.PublicPaths.h"

#include "platform/os/Os.Text.h"

namespace {

// Whether the segments are those of path, one by one, ignoring case.
bool SameSegments(const std::vector<std::string>& segments, std::string_view path) {
    // For {"OpenAPI", "swagger.json"} the first pass matches "openapi" and cuts it off, the second
    // finds no slash, compares the rest and returns true because i has reached 2. Missing or
    // surplus segments give false.
    size_t i = 0;
    while (true) {
        const size_t slash = path.find('/');
        if (i == segments.size() || !SameText(segments[i++], path.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return i == segments.size();
        path.remove_prefix(slash + 1);
    }
}

} // namespace

std::string_view PublicPath(TPublicResource resource) {
    for (const auto& entry : PUBLIC_PATHS)
        if (entry.Resource == resource) return entry.Path;
    return {};
}

std::optional<TPublicResource> PublicResourceOf(const std::vector<std::string>& segments) {
    for (const auto& entry : PUBLIC_PATHS)
        if (SameSegments(segments, entry.Path)) return entry.Resource;
    return std::nullopt;
}

std::optional<std::string> SwaggerUiFileOf(const std::vector<std::string>& segments) {
    if (segments.size() != 2 || !SameText(segments[0], PublicPath(TPublicResource::SwaggerUiPage)))
        return std::nullopt;
    return segments[1];
}

bool RequestIsPublic(const THttpRequest& request) {
    if (SameText(request.Method, "OPTIONS")) return true;
    for (const auto& entry : PUBLIC_PATHS) {
        const std::string needle = "/" + std::string(entry.Path);
        if (request.Path.find(needle) != std::string::npos) return true;
    }
    return false;
}
