/*
 * Converts bytes to unpadded URL-safe text and back. The encoder packs three bytes into a 24-bit
 * number and cuts it into four 6-bit indexes; the decoder shifts 6-bit values into an accumulator
 * and takes a byte out whenever eight bits are ready. kAlphabet and Value must stay exact inverses
 * of each other.
 */
#include "platform/os/Os.Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

} // namespace

std::string Base64UrlEncode(std::string_view data) {
    std::string out;
    // This is size * 4 / 3 rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
    out.reserve((data.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = data.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
    // Two or three characters after the last full group carry one or two bytes; a single one has
    // just six bits, less than a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = Value(c);
        if (v < 0) return std::nullopt;
        // Old bits fall off the top of acc harmlessly, as only the lowest bits are still to be
        // used.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Two trailing characters leave four unused bits and three leave two. "QQ" gives "A" with 0000
    // left over, while "QR" leaves 0001 and is refused.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}
