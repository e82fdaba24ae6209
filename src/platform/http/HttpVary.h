#pragma once

#include <string_view>

#include "platform/http/HttpHeaders.h"

// Whether the "Vary" fields of headers are "*" or already list token (compared without regard to case).
bool VaryCovers(const THttpHeaders& headers, std::string_view token);

// Adds token to the "Vary" header unless VaryCovers already holds: appended to a single "Vary" field
// after ", ", otherwise as a field of its own.
void AddToVary(THttpHeaders& headers, std::string_view token);
