/*
 * Joins and splits URLs by plain text search, without checking their form.
 */
#include "server/Server.BaseUrl.h"

std::string ComposeServerBaseUrl(const std::string& baseUrl, const std::string& segment) {
    std::string url = baseUrl;
    if (url.empty() || url.back() != '/') url += '/';
    return url + segment;
}

std::string UrlPath(std::string_view url) {
    size_t scheme = url.find("://");
    size_t start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    if (start == std::string_view::npos) return "/";
    std::string_view path = url.substr(start);
    return std::string(path.substr(0, path.find_first_of("?#")));
}
