#include "server/Server.BaseUrl.h"

#include "common/Common.Ini.h"

std::string ComposeServerBaseUrl(const std::string& ABaseUrl, const std::string& segment) {
    std::string url = ABaseUrl;
    if (url.empty() || url.back() != '/') url += '/';
    return url + segment;
}

std::string ListenAddressSetting() {
    return IniEntries ? IniEntries->httpListenAddress() : std::string();
}
