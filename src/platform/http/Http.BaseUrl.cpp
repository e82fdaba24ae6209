/*
 * Splits a base URL by position into scheme, host, port and path, raising Exception on malformed
 * input, and joins such parts again into a prefix with "+" for the host.
 */
#include "platform/http/Http.BaseUrl.h"

#include <algorithm>

#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Text.h"

namespace {

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

THttpBaseUrl ParseBaseUrl(const std::string& url) {
    THttpBaseUrl result;
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        throw Exception("Not a valid server URL: \"" + url + "\"");
    result.Scheme = LowerCase(std::string_view(url).substr(0, schemeEnd));
    std::string_view rest = std::string_view(url).substr(schemeEnd + 3);
    size_t pathStart = rest.find('/');
    std::string_view authority = rest.substr(0, pathStart);
    result.Path = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    // The port follows the last ":" that is not inside an IPv6 literal.
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    std::string_view portText;
    // In "[::1]:8080" the last colon follows the bracket and splits off 8080; in "[::1]" it lies
    // inside, so the host stays whole, brackets included.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        portText = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    result.Host = std::string(authority);
    if (portText.empty()) {
        result.Port = result.Scheme == "https" ? 443 : 80;
    } else {
        // Checking digits and length first means std::stoul gets at most five digits and cannot
        // throw; 65536 then fails by value, and the cast below loses nothing.
        if (!AllDigits(portText) || portText.size() > 5 || std::stoul(std::string(portText)) > 65535)
            throw Exception("Not a valid port in the server URL: \"" + url + "\"");
        result.Port = static_cast<uint16_t>(std::stoul(std::string(portText)));
    }
    if (result.Host.empty()) throw Exception("Not a valid server URL: \"" + url + "\"");
    return result;
}

std::string FormatPrefix(const THttpBaseUrl& url, uint16_t port) {
    return url.Scheme + "://+:" + std::to_string(port) + url.Path;
}
