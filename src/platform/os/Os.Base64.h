#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 with the URL-safe alphabet ("-" and "_") and no padding, as compact tokens use it.
std::string Base64UrlEncode(std::string_view data);
// The decoded bytes, or nothing when the text holds a character outside the alphabet, padding, a
// length that no encoding has, or unused low bits that are not zero (so each byte string has exactly
// one accepted text).
std::optional<std::string> Base64UrlDecode(std::string_view text);
