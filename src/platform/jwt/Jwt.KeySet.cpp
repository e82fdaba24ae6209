#include "platform/jwt/Jwt.KeySet.h"

#include <boost/json/parse.hpp>

#include "platform/os/Os.Base64.h"

namespace {

// The header's "kid", or "" when it has none (or the header cannot be read: JwtVerify refuses it).
std::string HeaderKeyId(std::string_view token) {
    const size_t dot = token.find('.');
    if (dot == std::string_view::npos) return "";
    auto text = Base64UrlDecode(token.substr(0, dot));
    if (!text) return "";
    boost::system::error_code ec;
    boost::json::value header = boost::json::parse(*text, ec);
    if (ec || !header.is_object()) return "";
    const auto* kid = header.as_object().if_contains("kid");
    return kid && kid->is_string() ? std::string(kid->get_string()) : std::string();
}

bool SignatureRefused(const EJwtInvalid& e) {
    return e.Message().starts_with("JWS signature is invalid");
}

} // namespace

TJwtKeySet::TJwtKeySet(std::string current, std::vector<std::string> previous)
    : FCurrent(std::move(current)), FCurrentId(KeyId(FCurrent)), FPrevious(std::move(previous)) {
    for (const auto& key : FPrevious)
        FPreviousIds.push_back(KeyId(key));
}

std::string TJwtKeySet::KeyId(std::string_view key) {
    return Base64UrlEncode(JwtHmac("HS256", key, "kid").substr(0, 12));
}

std::string TJwtKeySet::Sign(const boost::json::object& claims) const {
    boost::json::object header = JwtHeader("HS256");
    header["kid"] = FCurrentId;
    return JwtSign(header, claims, FCurrent);
}

boost::json::object TJwtKeySet::Verify(std::string_view token, int64_t now,
                                       const TJwtValidation& validation) const {
    const std::string kid = HeaderKeyId(token);
    if (!kid.empty()) {
        if (kid == FCurrentId) return JwtVerify(token, FCurrent, now, validation);
        for (size_t i = 0; i < FPrevious.size(); ++i)
            if (kid == FPreviousIds[i]) return JwtVerify(token, FPrevious[i], now, validation);
        // A kid that names no key of ours: refused as a signature that no key verifies, even one the
        // current key made. The current key's checks come first, so that a token refused for
        // anything else keeps that refusal.
        JwtVerify(token, FCurrent, now, validation);
        throw EJwtInvalid("JWS signature is invalid: " + std::string(token.substr(token.rfind('.') + 1)));
    }
    try {
        return JwtVerify(token, FCurrent, now, validation);
    } catch (const EJwtInvalid& first) {
        if (!SignatureRefused(first)) throw;
        for (const auto& key : FPrevious) {
            try {
                return JwtVerify(token, key, now, validation);
            } catch (const EJwtInvalid& e) {
                if (!SignatureRefused(e)) throw;
            }
        }
        throw;
    }
}
