#pragma once

#include <string>
#include <string_view>

// The SHA-256 of text as 64 lower-case hexadecimal digits (what sha256sum and WebCrypto print).
std::string Sha256Hex(std::string_view text);

// The SHA-256 of text as its 32 raw bytes.
std::string Sha256(std::string_view text);
