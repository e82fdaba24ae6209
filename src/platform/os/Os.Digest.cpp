/*
 * Hashes text with OpenSSL's one-shot EVP_Digest and returns the result as hexadecimal text or as
 * raw bytes.
 */
#include "platform/os/Os.Digest.h"

#include <openssl/evp.h>

std::string Sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    // The high four bits come first, so the byte 0x4F becomes "4f".
    for (unsigned i = 0; i < length; ++i)
        hex += {HEX[digest[i] >> 4], HEX[digest[i] & 15]};
    return hex;
}

std::string Sha256(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // The length is passed because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), length);
}
