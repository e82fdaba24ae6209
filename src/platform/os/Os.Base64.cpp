/*
 * Turns bytes into unpadded URL-safe base64 text and back. Both directions share one alphabet: the
 * encoder indexes it by six-bit value, and the decoder looks characters up in a table built from
 * Value at compile time. Each direction sizes its output first and then writes through a raw
 * pointer, so the size formulas must cover all that the loops write.
 */
#include "platform/os/Os.Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

} // namespace

std::string Base64UrlEncode(std::string_view data) {
    // Rounds up to the exact length: 1 byte gives 6 / 3 = 2 characters, 2 bytes give 10 / 3 = 3,
    // and 3 bytes give 14 / 3 = 4.
    std::string out((data.size() * 4 + 2) / 3, '\0');
    char* p = out.data();
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    size_t rest = data.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        if (rest == 2) *p++ = kAlphabet[(v >> 6) & 63];
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    // Each character's value, 64 for a character outside the alphabet.
    static constexpr auto VALUES = [] {
        std::array<unsigned char, 256> values{};
        // Zero is the value of "A", so a character outside the alphabet needs a mark above 63.
        values.fill(64);
        for (int c = 0; c < 256; ++c)
            if (const int v = Value(static_cast<char>(c)); v >= 0)
                values[static_cast<size_t>(c)] = static_cast<unsigned char>(v);
        return values;
    }();
    std::string out(text.size() * 3 / 4, '\0');
    char* p = out.data();
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        const unsigned v = VALUES[static_cast<unsigned char>(c)];
        if (v == 64) return std::nullopt;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *p++ = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // "QQ" decodes to "A" with four zero bits left over; "QR" leaves 0001 there and is refused.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}
