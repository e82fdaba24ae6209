#pragma once

#include <cstdint>
#include <string>

// A server's base URL and the prefix it registers on its port.

struct THttpBaseUrl {
    std::string Scheme; // lower case
    std::string Host;
    uint16_t Port = 0;
    std::string Path; // as written, "/" when the URL has none
};

// Parses "scheme://host[:port][/path]". Raises Exception for a text that is not such a URL.
THttpBaseUrl ParseBaseUrl(const std::string& url);
// The prefix that a base URL registers: "scheme://+:port/path"; the host plays no part.
std::string FormatPrefix(const THttpBaseUrl& url, uint16_t port);
