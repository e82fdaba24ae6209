#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/jwt/Jwt.SigningKey.h"
#include "platform/jwt/Jwt.Token.h"

class TJwtVerifiedCache;

// An asymmetric key of a key set and its dates (seconds since 1970-01-01 UTC): it is published
// from Published on and signs from SignsFrom on, so verifiers that cache the key set already hold
// it when the first token it signs reaches them.
struct TJwtStagedKey {
    std::shared_ptr<const TJwtSigningKey> Key;
    int64_t Published = 0;
    int64_t SignsFrom = 0;
};

// Where a staged key stands at a moment: published but not signing yet, signing, still verifying
// the tokens it signed, or past that (neither published nor verifying).
enum class TJwtKeyState { Next, Current, Retiring, Retired };

std::string_view JwtKeyStateName(TJwtKeyState state);

struct TJwtKeyStatus {
    const TJwtStagedKey* Key;
    TJwtKeyState State;
    int64_t RetiresAt; // when it stops verifying; 0 while it has not stopped signing
};

// The token keys in force. Either the shared secrets (HS256: one that signs and verifies, earlier
// ones that only verify, each named by an id that tells nothing of it), or staged asymmetric keys
// (EdDSA, ES256: named by their RFC 7638 thumbprints; a key signs from its SignsFrom until the next
// key's, and verifies until RetainSeconds after that, the longest a token it signed can live).
// Immutable once made, apart from the cache of tokens already verified, which a new set starts
// empty.
class TJwtKeySet {
public:
    TJwtKeySet();
    TJwtKeySet(std::string current, std::vector<std::string> previous);
    // Staged keys in any order; raises Exception when there is none.
    TJwtKeySet(std::vector<TJwtStagedKey> keys, int64_t retainSeconds);
    ~TJwtKeySet();

    // The id of a shared secret: the first 12 bytes of HMAC-SHA256(key, "kid"), base64url (16
    // characters).
    static std::string KeyId(std::string_view key);

    bool Asymmetric() const { return !FStaged.empty(); }
    // The algorithm of the signing key: "HS256", or that of the current staged key.
    std::string Algorithm(int64_t now = JwtNow()) const;

    // A token of these claims under the signing key, its header {"typ":"JWT","alg":alg,"kid":id}.
    std::string Sign(const boost::json::object& claims, int64_t now = JwtNow()) const;

    // Verifies as JwtVerify does. Shared secrets: the key the header's "kid" names; a "kid" that
    // names none is refused (as a signature no key verifies); a token without "kid" is tried against
    // the current key and then each previous one, the refusal that of the current key when none
    // verifies. Staged keys: only a published key of the token's algorithm verifies, the one its
    // "kid" names (one naming none is refused in the same form) or, without one, any of them; a
    // token already verified is taken from the cache until its "exp" (its claims checked again at
    // now).
    boost::json::object Verify(std::string_view token, int64_t now,
                               const TJwtValidation& validation = {}) const;

    const std::string& Current() const { return FCurrent; }
    // How many keys verify at now: the shared secrets, or the published staged keys.
    size_t Count(int64_t now = JwtNow()) const;

    // Each staged key's state at now, in the order they sign.
    std::vector<TJwtKeyStatus> States(int64_t now) const;
    // The key set document at now (RFC 7517): {"keys":[public JWKs of the published keys]}; empty
    // for shared secrets.
    boost::json::object Jwks(int64_t now) const;
    // When the current staged key stops verifying if a next key signs at its SignsFrom: 0 with
    // shared secrets or without a next key.
    int64_t CurrentRetiresAt(int64_t now) const;

    // Tokens answered from the cache, and those whose signature had to be checked.
    uint64_t CacheHits() const;
    uint64_t CacheMisses() const;

private:
    boost::json::object VerifyStaged(std::string_view token, int64_t now,
                                     const TJwtValidation& validation) const;
    size_t CurrentIndex(int64_t now) const;

    std::string FCurrent;
    std::string FCurrentId;
    std::vector<std::string> FPrevious;
    std::vector<std::string> FPreviousIds;

    std::vector<TJwtStagedKey> FStaged; // by SignsFrom, then Published
    int64_t FRetainSeconds = 0;
    std::unique_ptr<TJwtVerifiedCache> FCache;
};

// Signatures made and checked per algorithm, over the process (for the metrics).
struct TJwtSignatureCounts {
    uint64_t Made = 0;
    uint64_t Checked = 0;
};
TJwtSignatureCounts JwtSignatureCounts(std::string_view alg);
