#pragma once

#include <string>
#include <string_view>

// A server's base URL: baseUrl, a "/" added when it does not end with one, then the module's path
// segment; no "/" after the segment. All three server modules compose theirs this way.
std::string ComposeServerBaseUrl(const std::string& baseUrl, const std::string& segment);

// The path of a URL: from the first "/" after "scheme://", "/" when there is none.
std::string UrlPath(std::string_view url);
