#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/os/Os.Exception.h"

// Compact JSON Web Tokens signed with HMAC (HS256, HS384, HS512): building and signing on the
// issuing side, verification on the checking side. Keys are byte strings; a text secret is passed
// as its UTF-8 bytes.

// A token that fails verification. The message is what the refused client reads.
class EJwtInvalid : public Exception {
public:
    explicit EJwtInvalid(std::string message) : Exception(std::move(message), "EJwtInvalid") {}
};

// The header object {"typ":"JWT","alg":alg}, members in that order.
boost::json::object JwtHeader(std::string_view alg = "HS256");

// The compact serialization: base64url(header) "." base64url(claims) "." base64url(HMAC), each
// object written as compact JSON with every character outside printable ASCII escaped. The
// algorithm comes from the header's "alg" (HS256, HS384 or HS512); any key length is accepted.
std::string JwtSign(const boost::json::object& header, const boost::json::object& claims,
                    std::string_view key);

// The raw HMAC of data under key with the hash of an HS algorithm name; raises Exception for
// another name.
std::string JwtHmac(std::string_view alg, std::string_view key, std::string_view data);

// The claim checks beyond the signature. The defaults enforce "exp" and "nbf" exactly, with no
// required claims and no audience or issuer test.
struct TJwtValidation {
    bool AllowExpiredToken = false;
    int64_t AllowedClockSkew = 0; // seconds of tolerance on "exp" and "nbf"
    bool RequireExpirationTime = false;
    bool RequireIssuedAt = false;
    bool RequireNotBefore = false;
    std::vector<std::string> ExpectedAudiences; // empty: "aud" is not examined
    std::vector<std::string> ExpectedIssuers;   // empty: "iss" is not examined
    bool SkipKeyValidation = false;             // accept keys shorter than the algorithm's hash
};

// A compact token cut into its parts, its header decoded: what every verifier reads before it looks
// at a key.
struct TJwtParts {
    boost::json::object Header;
    std::string_view SigningInput; // header "." claims, as the signature covers them
    std::string_view Claims;       // base64url
    std::string_view Signature;    // base64url
};

// Cuts a token; raises EJwtInvalid for a JWE, a token without three parts, or a header that is not
// a base64url-encoded JSON object.
TJwtParts JwtParse(std::string_view token);

// Refuses a token whose header has "crit" (no extension is understood here), in the form of a
// signature that does not hold; checked after the algorithm, before the signature.
void JwtRefuseCrit(const TJwtParts& parts);

// The claims of a token whose signature has been checked, validated at now; raises EJwtInvalid.
boost::json::object JwtClaimsOf(const TJwtParts& parts, int64_t now, const TJwtValidation& validation);

// Checks claims already decoded (those of a token verified earlier) at now; raises EJwtInvalid as
// JwtClaimsOf does.
void JwtValidateClaims(const boost::json::object& claims, int64_t now, const TJwtValidation& validation);

// base64url(header) "." base64url(claims), each object as compact JSON: what a signature covers.
std::string JwtSigningInput(const boost::json::object& header, const boost::json::object& claims);

// Verifies a compact token with key at the time now (seconds since 1970-01-01 UTC) and answers its
// claims. Raises EJwtInvalid with the refusal's message; only an HS algorithm with this key can
// pass, whatever the token's header says, and never a header that names "crit" extensions (none is
// understood here).
boost::json::object JwtVerify(std::string_view token, std::string_view key, int64_t now,
                              const TJwtValidation& validation = {});

// The current time as tokens count it: whole seconds since 1970-01-01 UTC. Issuing ("iat", "exp")
// and verifying read this one clock.
int64_t JwtNow();

// Seconds since 1970-01-01 UTC as ISO 8601 in UTC, "2026-12-20T05:16:14.000Z".
std::string JwtIsoTime(int64_t seconds);
