/*
 * Draws bytes from OpenSSL's generator and shapes sixteen of them into UUID text.
 */
#include "platform/os/Os.Random.h"

#include <openssl/rand.h>

#include "platform/os/Os.Exception.h"

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw EOSError("The random number generator failed");
    return out;
}

std::string NewUuidV4() {
    std::string bytes = RandomBytes(16);
    // The upper four bits become 0100 and the lower four stay random: 0xAB turns into 0x4B.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        // Unsigned, as a negative char would index outside hex.
        auto u = static_cast<unsigned char>(bytes[i]);
        out += hex[u >> 4];
        out += hex[u & 15];
    }
    return out;
}
