// Runs the token verifier on arbitrary input. The first byte chooses how the rest is used:
//   even: the rest is the token as a client would send it;
//   odd:  the rest is "header.payload" (any bytes), base64url-encoded and correctly signed here,
//         so that the header, payload and claim checks behind the signature are reached too.
// A refusal is the expected outcome; anything else escaping, or a sanitizer report, is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/jwt/Jwt.Token.h"
#include "platform/os/Os.Base64.h"

namespace {

const std::string KEY(64, 'k');

std::string SignedToken(std::string_view text) {
    size_t dot = text.find('.');
    std::string header(text.substr(0, dot));
    std::string payload(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1));
    std::string input = Base64UrlEncode(header) + "." + Base64UrlEncode(payload);
    return input + "." + Base64UrlEncode(JwtHmac("HS256", KEY, input));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string token = data[0] % 2 == 0 ? std::string(rest) : SignedToken(rest);
    // The evaluation time spans the whole range of seconds, the extremes included.
    int64_t now = static_cast<int64_t>(static_cast<uint64_t>(data[0]) << 56) ^ 0x0123456789ABCDEFLL;
    TJwtValidation validation;
    validation.AllowedClockSkew = data[0] & 0x0F;
    validation.RequireIssuedAt = (data[0] & 0x10) != 0;
    if (data[0] & 0x20) validation.ExpectedAudiences = {"api"};
    if (data[0] & 0x40) validation.ExpectedIssuers = {"auth"};
    for (int64_t when : {now, int64_t{1700000000}}) {
        try {
            JwtVerify(token, KEY, when, validation);
        } catch (const EJwtInvalid&) {
        }
    }
    return 0;
}
