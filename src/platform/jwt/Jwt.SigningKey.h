#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

// An asymmetric token key: Ed25519 ("EdDSA", RFC 8037) or P-256 ("ES256", RFC 7518). The private
// half signs and stays on this server; the public half verifies and is published as a JSON Web Key
// (RFC 7517), named by its RFC 7638 thumbprint. Immutable once made, so any number of threads sign
// and verify with one object at once; each thread keeps its own library contexts for the key.

using EVP_PKEY = struct evp_pkey_st;

// The JWS algorithm names this server signs with; "HS256" keeps the shared secret.
inline constexpr std::string_view JWT_ALG_HS256 = "HS256";
inline constexpr std::string_view JWT_ALG_EDDSA = "EdDSA";
inline constexpr std::string_view JWT_ALG_ES256 = "ES256";

// The RFC 7638 thumbprint of a public JWK: base64url(SHA-256) of its required members (RSA: e, kty, n;
// EC: crv, kty, x, y; OKP: crv, kty, x) in that order, as compact JSON. Raises Exception for another
// "kty" or a missing member.
std::string JwkThumbprint(const boost::json::object& jwk);

class TJwtSigningKey {
public:
    // A new random key of an asymmetric algorithm; raises Exception for another name.
    static std::shared_ptr<const TJwtSigningKey> Generate(std::string_view alg);
    // The key of a PKCS #8 private-key PEM (text before "-----BEGIN" is skipped); raises Exception
    // when the text holds no Ed25519 or P-256 private key.
    static std::shared_ptr<const TJwtSigningKey> FromPem(std::string_view pem);
    // The key of a JWK (OKP/Ed25519 or EC/P-256), with its private member "d" when present; raises
    // Exception when the members do not make such a key.
    static std::shared_ptr<const TJwtSigningKey> FromJwk(const boost::json::object& jwk);

    ~TJwtSigningKey();
    TJwtSigningKey(const TJwtSigningKey&) = delete;
    TJwtSigningKey& operator=(const TJwtSigningKey&) = delete;

    const std::string& Alg() const { return FAlg; }
    // The key id: the thumbprint of the public JWK.
    const std::string& Kid() const { return FKid; }
    bool HasPrivate() const { return FHasPrivate; }

    // The public JWK (RFC 7517/7518/8037) with "kty", "crv", "x" ("y"), "use":"sig", "alg" and
    // "kid"; never a private member.
    boost::json::object PublicJwk() const;
    // The private key as PKCS #8 PEM; raises Exception for a public key.
    std::string PrivatePem() const;

    // The JWS signature of data (Ed25519: 64 bytes; ES256: R and S, 32 bytes each, RFC 7518 3.4).
    // Raises Exception for a public key or when the library fails.
    std::string Sign(std::string_view data) const;
    // Whether signature is this key's JWS signature of data.
    bool Verify(std::string_view data, std::string_view signature) const;

private:
    TJwtSigningKey(EVP_PKEY* key, std::string alg, bool hasPrivate);

    EVP_PKEY* FKey;
    std::string FAlg;
    bool FHasPrivate;
    uint64_t FSerial;            // names the key in each thread's signing and verifying contexts
    boost::json::object FPublic; // kty, crv, x (y): the thumbprint's members
    std::string FKid;
};
