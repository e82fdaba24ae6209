#pragma once

#include <string>

// Cryptographically strong random bytes (OpenSSL). Raises EOSError when the generator fails.
std::string RandomBytes(size_t count);

// A random (version 4) UUID in lower case, as in "1b4e28ba-2fa1-41d2-883f-0016d3cca427". Its bytes
// come from the same generator, taken from a block each thread draws ahead; a forked child draws anew.
std::string NewUuidV4();
