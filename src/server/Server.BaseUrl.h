#pragma once

#include <string>

// A server's base URL: ABaseUrl, a "/" added when it does not end with one, then the module's path
// segment; no "/" after the segment. All three server modules compose theirs this way.
std::string ComposeServerBaseUrl(const std::string& ABaseUrl, const std::string& segment);

// [Http] ListenAddress of the settings snapshot: the one address every server listens on; empty (and
// without a snapshot) every interface.
std::string ListenAddressSetting();
