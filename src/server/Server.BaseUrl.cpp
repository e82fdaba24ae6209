#include "server/Server.BaseUrl.h"

std::string ComposeServerBaseUrl(const std::string& ABaseUrl, const std::string& segment) {
    std::string url = ABaseUrl;
    if (url.empty() || url.back() != '/') url += '/';
    return url + segment;
}
