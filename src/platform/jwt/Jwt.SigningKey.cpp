/*
 * Makes, reads, writes and uses the Ed25519 and P-256 keys that sign tokens, on top of OpenSSL.
 * Keys come from generation, PEM or a JWK; each path ends in the one constructor, which derives
 * the public JWK and from it the key's id. Signing and checking borrow a prepared context from a
 * store private to the calling thread, found by the key's serial number, so threads can share a
 * key object without a lock. ECDSA signatures are converted between the library's DER and the
 * fixed 64 bytes of JWS on the way out and in.
 */
#include "platform/jwt/Jwt.SigningKey.h"

#include <atomic>
#include <vector>

#include <boost/json/serialize.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Digest.h"
#include "platform/os/Os.Exception.h"

namespace {

constexpr size_t P256_BYTES = 32;

// Turns an OpenSSL free function into a deleter type without state. The function must return void,
// which is why the BIO alias uses BIO_free_all and not BIO_free, which returns an int.
template <class T, void (*Free)(T*)> struct TFree {
    void operator()(T* p) const { Free(p); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TBio = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;
using TBn = std::unique_ptr<BIGNUM, TFree<BIGNUM, BN_free>>;
using TEcdsaSig = std::unique_ptr<ECDSA_SIG, TFree<ECDSA_SIG, ECDSA_SIG_free>>;
using TPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, TFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using TParamBld = std::unique_ptr<OSSL_PARAM_BLD, TFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using TParams = std::unique_ptr<OSSL_PARAM, TFree<OSSL_PARAM, OSSL_PARAM_free>>;

// Signing and verifying contexts set up once per key and thread. Setting one up fetches the
// algorithm's implementation from the provider and makes its key context (about 2 microseconds, a twelfth of
// an Ed25519 signature); set back to its start with the key it holds, a context does the next
// signature or check without either. A thread keeps the contexts of the last few keys it used, by
// the key's serial number (never reused); a context holds its own reference to the key, so one
// kept after its key object is gone stays sound until it is pushed out.
class TKeyContexts {
public:
    ~TKeyContexts() {
        for (auto& entry : FEntries)
            EVP_MD_CTX_free(entry.Context);
    }

    // A context ready for one EVP_DigestSign (sign) or EVP_DigestVerify with key; nullptr when the
    // library fails.
    EVP_MD_CTX* Ready(uint64_t serial, EVP_PKEY* key, const EVP_MD* md, bool sign) {
        // Signing and verifying need differently initialised contexts, so an entry matches only on
        // serial and direction together. A hit does not move the entry: what is pushed out later
        // goes by slot order, not by last use.
        for (size_t i = 0; i < FEntries.size(); ++i) {
            TEntry& entry = FEntries[i];
            if (entry.Serial != serial || entry.Sign != sign) continue;
            // Without a key the context starts again with the key it holds.
            if (Init(entry.Context, md, nullptr, sign)) return entry.Context;
            // One that cannot start again is made anew.
            EVP_MD_CTX_free(entry.Context);
            FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
            // The erase shifted the later entries down and left a free slot, so the next context
            // is appended and replacement starts over at the front.
            FNextOut = 0;
            break;
        }
        // Made before anything is pushed out, so a failure here leaves the kept contexts as they
        // were.
        EVP_MD_CTX* context = New(key, md, sign);
        if (!context) return nullptr;
        // Once full, the slots are replaced in turn: the seventh context takes slot 0, the eighth
        // slot 1, and after slot 5 it is slot 0 again.
        if (FEntries.size() == KEPT) {
            EVP_MD_CTX_free(FEntries[FNextOut].Context);
            FEntries[FNextOut] = {serial, sign, context};
            FNextOut = (FNextOut + 1) % KEPT;
        } else {
            FEntries.push_back({serial, sign, context});
        }
        return context;
    }

private:
    // Signing and checking with the current and the next key during a rotation, and one more.
    static constexpr size_t KEPT = 6;
    struct TEntry {
        uint64_t Serial;
        bool Sign;
        EVP_MD_CTX* Context;
    };

    // For Ed25519 md must be null, since the algorithm does its own hashing; ES256 passes SHA-256.
    // The library reports failure as 0 or a negative number, hence the comparison with 1.
    static bool Init(EVP_MD_CTX* context, const EVP_MD* md, EVP_PKEY* key, bool sign) {
        return (sign ? EVP_DigestSignInit(context, nullptr, md, nullptr, key)
                     : EVP_DigestVerifyInit(context, nullptr, md, nullptr, key)) == 1;
    }

    static EVP_MD_CTX* New(EVP_PKEY* key, const EVP_MD* md, bool sign) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (context && !Init(context, md, key, sign)) {
            EVP_MD_CTX_free(context);
            return nullptr;
        }
        return context;
    }

    std::vector<TEntry> FEntries;
    size_t FNextOut = 0;
};

// The context still belongs to the thread's store. Use it at once and on this thread, and do not
// free it: a later call may restart it or push it out.
EVP_MD_CTX* ContextFor(uint64_t serial, EVP_PKEY* key, const EVP_MD* md, bool sign) {
    thread_local TKeyContexts contexts;
    return contexts.Ready(serial, key, md, sign);
}

// Contexts are looked up by this number and not by the key's address, because a freed key's
// address can be given to a new key, which would then be served the old key's context.
std::atomic<uint64_t> NextSerial{1};

// The algorithm of a key the library holds: "EdDSA", "ES256", or "" for any other key.
std::string AlgorithmOf(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "ED25519")) return std::string(JWT_ALG_EDDSA);
    if (EVP_PKEY_is_a(key, "EC")) {
        char group[64] = {};
        size_t length = 0;
        // The curve may be reported under either of two names. Another curve, or a name that does
        // not fit the buffer, falls through to "".
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) &&
            (std::string_view(group) == "prime256v1" || std::string_view(group) == "P-256"))
            return std::string(JWT_ALG_ES256);
    }
    return "";
}

// Reads a public coordinate as exactly 32 big-endian bytes. A number that needs only 31 gets a
// zero byte in front; without the padding the encoded coordinate, and with it the thumbprint,
// would differ from that of other JWK writers.
std::string BigNumParam(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &raw)) throw Exception("The key has no " + std::string(name));
    TBn number(raw);
    std::string bytes(P256_BYTES, '\0');
    // The call returns -1 when the number does not fit the width, instead of cutting it.
    if (BN_bn2binpad(number.get(), reinterpret_cast<unsigned char*>(bytes.data()), P256_BYTES) < 0)
        throw Exception("The key's " + std::string(name) + " is too long");
    return bytes;
}

std::string Member(const boost::json::object& jwk, std::string_view name) {
    const auto* value = jwk.if_contains(name);
    if (!value || !value->is_string()) throw Exception("The JWK has no \"" + std::string(name) + "\" member");
    return std::string(value->get_string());
}

// The length must match exactly: a coordinate whose leading zero byte was dropped, 31 bytes
// instead of 32, is refused and not padded.
std::string DecodedMember(const boost::json::object& jwk, std::string_view name, size_t size) {
    auto bytes = Base64UrlDecode(Member(jwk, name));
    if (!bytes || bytes->size() != size)
        throw Exception("The JWK's \"" + std::string(name) + "\" is not " + std::to_string(size) +
                        " base64url-encoded bytes");
    return *bytes;
}

// Builds the key from its coordinates, with the private number when "d" is present. The caller
// owns the result; failures raise an exception, so null is never returned.
EVP_PKEY* P256FromJwk(const boost::json::object& jwk) {
    // An uncompressed point: the byte 4, then x and y, 1 + 32 + 32 = 65 bytes.
    const std::string point =
        "\x04" + DecodedMember(jwk, "x", P256_BYTES) + DecodedMember(jwk, "y", P256_BYTES);
    TParamBld build(OSSL_PARAM_BLD_new());
    // Declared outside the block below because the builder keeps only pointers to what is pushed;
    // this number and the point must live until OSSL_PARAM_BLD_to_param has copied them.
    TBn d;
    const bool hasPrivate = jwk.contains("d");
    if (hasPrivate) {
        const std::string bytes = DecodedMember(jwk, "d", P256_BYTES);
        d.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), P256_BYTES, nullptr));
    }
    if (!build ||
        !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) ||
        (hasPrivate && (!d || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()))))
        throw Exception("The JWK cannot be read");
    TParams params(OSSL_PARAM_BLD_to_param(build.get()));
    TPkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, hasPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0)
        throw Exception("The JWK is not a P-256 key");
    // A point off the curve would verify nothing; refuse it here.
    TPkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        // No smart pointer holds the key yet, so it has to be freed by hand before the throw.
        EVP_PKEY_free(key);
        throw Exception("The JWK's point is not on P-256");
    }
    return key;
}

} // namespace

// Hashes only the members that define the key, so "kid", "use" or "alg" in the JWK do not change
// the result. The names must stay in alphabetical order as written here: the object serialises in
// insertion order, and another order gives another hash.
std::string JwkThumbprint(const boost::json::object& jwk) {
    const std::string kty = Member(jwk, "kty");
    boost::json::object required;
    if (kty == "RSA")
        required = {{"e", Member(jwk, "e")}, {"kty", kty}, {"n", Member(jwk, "n")}};
    else if (kty == "EC")
        required = {
            {"crv", Member(jwk, "crv")}, {"kty", kty}, {"x", Member(jwk, "x")}, {"y", Member(jwk, "y")}};
    else if (kty == "OKP")
        required = {{"crv", Member(jwk, "crv")}, {"kty", kty}, {"x", Member(jwk, "x")}};
    else
        throw Exception("The JWK's kty \"" + kty + "\" has no thumbprint rule");
    return Base64UrlEncode(Sha256(boost::json::serialize(required)));
}

// Takes over the key only if it completes. When the body throws, the destructor does not run and
// the key stays with the caller, which is why the factories release their own pointer only
// afterwards. Any alg other than EdDSA is treated as P-256, so callers must have settled the
// algorithm first.
TJwtSigningKey::TJwtSigningKey(EVP_PKEY* key, std::string alg, bool hasPrivate)
    : FKey(key), FAlg(std::move(alg)), FHasPrivate(hasPrivate), FSerial(NextSerial++) {
    if (FAlg == JWT_ALG_EDDSA) {
        std::string x(32, '\0');
        size_t length = x.size();
        if (!EVP_PKEY_get_raw_public_key(FKey, reinterpret_cast<unsigned char*>(x.data()), &length) ||
            length != x.size())
            throw Exception("The Ed25519 key's public half cannot be read");
        FPublic = {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", Base64UrlEncode(x)}};
    } else {
        FPublic = {{"kty", "EC"},
                   {"crv", "P-256"},
                   {"x", Base64UrlEncode(BigNumParam(FKey, OSSL_PKEY_PARAM_EC_PUB_X))},
                   {"y", Base64UrlEncode(BigNumParam(FKey, OSSL_PKEY_PARAM_EC_PUB_Y))}};
    }
    // Needs FPublic filled in: the id is the thumbprint of the public half, so a private key and
    // its public JWK get the same id.
    FKid = JwkThumbprint(FPublic);
}

TJwtSigningKey::~TJwtSigningKey() {
    EVP_PKEY_free(FKey);
}

std::shared_ptr<const TJwtSigningKey> TJwtSigningKey::Generate(std::string_view alg) {
    EVP_PKEY* key = nullptr;
    if (alg == JWT_ALG_EDDSA)
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    else if (alg == JWT_ALG_ES256)
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    else
        throw Exception("No key can be made for the algorithm " + std::string(alg));
    if (!key) throw Exception("The " + std::string(alg) + " key cannot be made");
    TPkey owned(key);
    auto made = std::shared_ptr<const TJwtSigningKey>(new TJwtSigningKey(key, std::string(alg), true));
    (void)owned.release(); // the signing key holds it now
    return made;
}

std::shared_ptr<const TJwtSigningKey> TJwtSigningKey::FromPem(std::string_view pem) {
    TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    TPkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) throw Exception("no private key in PEM form");
    // Settled before construction, because the constructor does not check that the key fits the
    // algorithm it is given.
    std::string alg = AlgorithmOf(key.get());
    if (alg.empty()) throw Exception("the private key is neither Ed25519 nor P-256");
    auto made = std::shared_ptr<const TJwtSigningKey>(new TJwtSigningKey(key.get(), std::move(alg), true));
    (void)key.release(); // the signing key holds it now
    return made;
}

std::shared_ptr<const TJwtSigningKey> TJwtSigningKey::FromJwk(const boost::json::object& jwk) {
    const std::string kty = Member(jwk, "kty");
    const std::string crv = Member(jwk, "crv");
    const bool hasPrivate = jwk.contains("d");
    TPkey key;
    std::string alg;
    if (kty == "OKP" && crv == "Ed25519") {
        alg = JWT_ALG_EDDSA;
        // For Ed25519 "d" is the 32-byte seed from which the library derives the public half;
        // without it the public key is read straight from "x".
        const std::string bytes = DecodedMember(jwk, hasPrivate ? "d" : "x", 32);
        const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
        key.reset(hasPrivate ? EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw, bytes.size())
                             : EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, bytes.size()));
    } else if (kty == "EC" && crv == "P-256") {
        alg = JWT_ALG_ES256;
        key.reset(P256FromJwk(jwk));
    } else {
        throw Exception("The JWK is neither an Ed25519 nor a P-256 key");
    }
    if (!key) throw Exception("The JWK cannot be read");
    auto made = std::shared_ptr<const TJwtSigningKey>(new TJwtSigningKey(key.get(), alg, hasPrivate));
    (void)key.release(); // the signing key holds it now
    if (hasPrivate && made->FPublic.at("x") != jwk.at("x"))
        throw Exception("The JWK's \"x\" is not the public half of its \"d\"");
    return made;
}

// Built from FPublic, which holds public members only, so "d" does not appear even when the key
// has a private half.
boost::json::object TJwtSigningKey::PublicJwk() const {
    boost::json::object jwk = FPublic;
    jwk["use"] = "sig";
    jwk["alg"] = FAlg;
    jwk["kid"] = FKid;
    return jwk;
}

std::string TJwtSigningKey::PrivatePem() const {
    if (!FHasPrivate) throw Exception("The key has no private half");
    TBio bio(BIO_new(BIO_s_mem()));
    // Written without a cipher or passphrase, so the text returned is the private key in the
    // clear.
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), FKey, nullptr, nullptr, 0, nullptr, nullptr))
        throw Exception("The private key cannot be written");
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, which has no terminating zero and goes away with
    // the BIO; the bytes are therefore copied out by length.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string TJwtSigningKey::Sign(std::string_view data) const {
    if (!FHasPrivate) throw Exception("The key has no private half");
    const EVP_MD* md = FAlg == JWT_ALG_ES256 ? EVP_sha256() : nullptr;
    EVP_MD_CTX* context = ContextFor(FSerial, FKey, md, true);
    // Ed25519 signatures are 64 bytes, P-256 ones at most 72 in DER.
    unsigned char signature[80];
    // Goes in as the room available and comes back as the number of bytes written.
    size_t length = sizeof signature;
    if (!context || EVP_DigestSign(context, signature, &length,
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        throw Exception("The token cannot be signed");
    if (FAlg == JWT_ALG_EDDSA) return std::string(reinterpret_cast<const char*>(signature), length);
    // The library writes ECDSA signatures as DER; JWS wants R and S as fixed-width big-endian.
    const unsigned char* der = signature;
    TEcdsaSig parsed(d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(length)));
    if (!parsed) throw Exception("The token cannot be signed");
    // DER drops leading zeros, so R or S may be shorter than 32 bytes; each is padded back to its
    // own half, and the result is 64 bytes whatever their values.
    std::string raw(2 * P256_BYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), out, P256_BYTES) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), out + P256_BYTES, P256_BYTES) < 0)
        throw Exception("The token cannot be signed");
    return raw;
}

// Answers false, without raising, for a signature of the wrong length as for one that does not
// match. A P-256 signature is first rebuilt as DER, the form the library checks.
bool TJwtSigningKey::Verify(std::string_view data, std::string_view signature) const {
    std::string der;
    const EVP_MD* md = nullptr;
    if (FAlg == JWT_ALG_EDDSA) {
        if (signature.size() != 64) return false;
        der = signature;
    } else {
        if (signature.size() != 2 * P256_BYTES) return false;
        md = EVP_sha256();
        const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
        TEcdsaSig parsed(ECDSA_SIG_new());
        BIGNUM* r = BN_bin2bn(raw, P256_BYTES, nullptr);
        BIGNUM* s = BN_bin2bn(raw + P256_BYTES, P256_BYTES, nullptr);
        // Only a successful ECDSA_SIG_set0 hands r and s to the signature object, which then frees
        // them. On any failure they are still ours, and BN_free accepts null.
        if (!parsed || !r || !s || !ECDSA_SIG_set0(parsed.get(), r, s)) {
            BN_free(r);
            BN_free(s);
            return false;
        }
        // Null makes the library allocate the output itself, so it has to go back through
        // OPENSSL_free.
        unsigned char* out = nullptr;
        const int length = i2d_ECDSA_SIG(parsed.get(), &out);
        if (length <= 0) return false;
        der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
        OPENSSL_free(out);
    }
    EVP_MD_CTX* context = ContextFor(FSerial, FKey, md, false);
    // The library answers 1 for a match, 0 for a mismatch and possibly a negative number for an
    // error; testing for anything but 1 would let an error count as a valid signature.
    return context &&
           EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}
