/*
 * Makes and checks time-based one-time codes and prepares a secret for an authenticator app.
 * MatchingTotpStep turns the time into a step and compares the given code with TotpCode for each
 * step of the drift window; TotpUri writes the secret through Base32Encode, and Base32Decode reads
 * that form back. No state is kept here: the caller has to store the step returned and pass it as
 * lastStep next time, or a code could be accepted twice.
 */
#include "services/Auth.Totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/os/Os.Exception.h"

namespace {

constexpr char BASE32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string UriComponent(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // c is unsigned, so bytes from 0x80 up still give valid indexes: 0xC3 becomes %C3.
            out += {'%', HEX[c >> 4], HEX[c & 15]};
        }
    }
    return out;
}

} // namespace

int64_t TotpStep(int64_t unixSeconds) {
    return unixSeconds / TOTP_STEP_SECONDS;
}

std::string TotpCode(std::string_view secret, int64_t step) {
    unsigned char counter[8];
    // Writes the step with its highest byte first, as HOTP requires: step 256 sets counter[6] to 1
    // and counter[7] to 0.
    for (int i = 7; i >= 0; --i, step >>= 8)
        counter[i] = static_cast<unsigned char>(step & 0xff);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter, sizeof counter, mac,
              &length) ||
        length < 20)
        throw Exception("HMAC-SHA-1 failed");
    // Dynamic truncation (RFC 4226, 5.3).
    const int offset = mac[length - 1] & 0x0f;
    // The offset is at most 15, so the last byte read is at most mac[18], within the 20 bytes
    // required above. The 0x7f mask leaves a 31-bit number.
    const uint32_t binary = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                            (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                            (static_cast<uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    std::string code = std::to_string(binary % 1000000);
    // Restores the leading zeros that to_string drops: 1234 becomes "001234".
    return std::string(TOTP_DIGITS - code.size(), '0') + code;
}

std::optional<int64_t> MatchingTotpStep(std::string_view secret, std::string_view code, int64_t unixSeconds,
                                        int64_t lastStep) {
    if (code.size() != TOTP_DIGITS || code.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int64_t now = TotpStep(unixSeconds);
    std::optional<int64_t> found;
    for (int64_t step = now - TOTP_DRIFT_STEPS; step <= now + TOTP_DRIFT_STEPS; ++step) {
        const std::string expected = TotpCode(secret, step);
        // The comparison stands first and the loop has no early exit, so every step is compared.
        // At 1000 seconds, step 33, steps 32 to 34 are tried; with lastStep 33 only 34 can match.
        if (CRYPTO_memcmp(expected.data(), code.data(), TOTP_DIGITS) == 0 && step > lastStep && !found)
            found = step;
    }
    return found;
}

std::string Base32Encode(std::string_view bytes) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (const unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out += BASE32[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // Fills the last group with zero bits: the byte 0x66 gives 01100 (M), then 110 becomes 11000
    // (Y).
    if (bits > 0) out += BASE32[(buffer << (5 - bits)) & 31];
    return out;
}

std::optional<std::string> Base32Decode(std::string_view text) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == ' ' || c == '=') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= '2' && c <= '7')
            value = c - '2' + 26;
        else
            return std::nullopt;
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    // Fewer than 8 leftover bits are dropped: "MY" holds 10 bits and gives the one byte 0x66.
    return out;
}

std::string TotpUri(std::string_view issuer, std::string_view account, std::string_view secret) {
    return "otpauth://totp/" + UriComponent(issuer) + ":" + UriComponent(account) +
           "?secret=" + Base32Encode(secret) + "&issuer=" + UriComponent(issuer) +
           "&algorithm=SHA1&digits=" + std::to_string(TOTP_DIGITS) +
           "&period=" + std::to_string(TOTP_STEP_SECONDS);
}
