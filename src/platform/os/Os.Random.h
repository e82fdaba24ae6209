#pragma once

#include <string>

// Cryptographically strong random bytes (OpenSSL). Raises EOSError when the generator fails.
std::string RandomBytes(size_t count);

// A random (version 4) UUID in lower case, as in "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string NewUuidV4();

// A random UUID of the same form and from the same generator, whose bytes the calling thread takes
// a few kilobytes at a time and keeps until used: for ids made on every request, where one call
// into the generator per id costs more than the id itself. Not for secrets, since the bytes sit in
// memory before they are used. A child process after fork() never reuses its parent's bytes.
std::string NewBufferedUuidV4();
