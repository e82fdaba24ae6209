#pragma once

#include <string_view>
#include <vector>

#include "platform/http/Http.Headers.h"
#include "platform/os/Os.Text.h"

// Field values that are comma-separated lists ("gzip;q=0.8, deflate", "Origin, Accept-Encoding").

// The list's elements, each trimmed; empty elements are left out.
std::vector<std::string_view> SplitFieldList(std::string_view value);

// Whether the "Vary" fields of headers are "*" or already list token (compared without regard to case).
bool VaryCovers(const THttpHeaders& headers, std::string_view token);

// Adds token to the "Vary" header unless VaryCovers already holds: appended to a single "Vary" field
// after ", ", otherwise as a field of its own.
void AddToVary(THttpHeaders& headers, std::string_view token);
