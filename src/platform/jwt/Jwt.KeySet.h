#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/jwt/Jwt.Token.h"

// The token keys in force: one that signs (and verifies), and earlier ones that only verify, so a
// secret can be replaced without refusing every token issued before. Each key has an id (the
// header's "kid"), derived from the key by a one-way function: it names the key without telling
// anything of it.
class TJwtKeySet {
public:
    TJwtKeySet() = default;
    TJwtKeySet(std::string current, std::vector<std::string> previous);

    // The id of a key: the first 12 bytes of HMAC-SHA256(key, "kid"), base64url (16 characters).
    static std::string KeyId(std::string_view key);

    // A token of these claims under the current key, its header {"typ":"JWT","alg":"HS256","kid":id}.
    std::string Sign(const boost::json::object& claims) const;

    // Verifies as JwtVerify does, with the key the header's "kid" names; a "kid" that names none is
    // refused (as a signature no key verifies); a token without "kid" is tried against the current
    // key and then each previous one. The refusal is that of the current key when none verifies.
    boost::json::object Verify(std::string_view token, int64_t now,
                               const TJwtValidation& validation = {}) const;

    const std::string& Current() const { return FCurrent; }
    // How many keys verify: the current one (when set) and the previous ones.
    size_t Count() const { return (FCurrent.empty() ? 0 : 1) + FPrevious.size(); }

private:
    std::string FCurrent;
    std::string FCurrentId;
    std::vector<std::string> FPrevious;
    std::vector<std::string> FPreviousIds;
};
