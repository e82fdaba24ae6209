/*
 * Signs and checks compact HMAC tokens. Signing writes header and claims as compact JSON, joins
 * their base64url forms with a dot and appends the MAC of that text. Verifying keeps a fixed
 * order: cut the token and decode its header, test the algorithm and key length, refuse "crit",
 * compare the MAC, and only then decode the claims and test them against the given time. A refused
 * token raises EJwtInvalid, while a MAC that cannot be computed raises a plain Exception. Keyed
 * HMAC contexts are the one state kept between calls, separately for each thread.
 */
#include "platform/jwt/Jwt.Token.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include "platform/json/Json.Writer.h"
#include "platform/os/Os.Base64.h"

namespace {

// Names match exactly, so "hs256" gives null, which JwtHmac turns into an exception. OpenSSL hands
// out one static object per digest, so THmacContexts can compare digests by address.
const EVP_MD* HmacDigest(std::string_view alg) {
    if (alg == "HS256") return EVP_sha256();
    if (alg == "HS384") return EVP_sha384();
    if (alg == "HS512") return EVP_sha512();
    return nullptr;
}

// HMAC contexts keyed once, per thread: fetching the algorithm and working the key into its pads
// are most of the cost of one token's MAC, and every request of a server checks a token with the
// same key. A thread keeps its last few (digest, key) pairs; a context is set back to its keyed
// start for each MAC.
class THmacContexts {
public:
    // Runs at thread end, as the instance in JwtHmac is thread_local. FMac may still be null if
    // the fetch failed, which EVP_MAC_free accepts.
    ~THmacContexts() {
        for (auto& entry : FEntries)
            EVP_MAC_CTX_free(entry.Context);
        EVP_MAC_free(FMac);
    }

    // The MAC of data into mac (EVP_MAX_MD_SIZE bytes); false when the library fails.
    bool Compute(const EVP_MD* md, std::string_view key, std::string_view data, unsigned char* mac,
                 size_t& length) {
        // Keyed rewinds a kept context before handing it out, so bytes fed to an earlier MAC, even
        // one that failed halfway, do not count in this one.
        EVP_MAC_CTX* context = Keyed(md, key);
        return context &&
               EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(data.data()), data.size()) &&
               EVP_MAC_final(context, mac, &length, EVP_MAX_MD_SIZE);
    }

private:
    static constexpr size_t KEPT = 4;
    // An entry owns its Context but has no destructor, so code that drops or overwrites an entry
    // must free the context first. Key is a copy because the caller's view may not outlive the
    // call.
    struct TEntry {
        const EVP_MD* Md;
        std::string Key;
        EVP_MAC_CTX* Context;
    };

    EVP_MAC_CTX* Keyed(const EVP_MD* md, std::string_view key) {
        // With a null key and no parameters, EVP_MAC_init restarts the context with the key and
        // digest it already holds, which skips the costly setup below.
        for (auto& entry : FEntries)
            if (entry.Md == md && entry.Key == key)
                return EVP_MAC_init(entry.Context, nullptr, 0, nullptr) ? entry.Context : nullptr;
        if (!FMac && !(FMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr))) return nullptr;
        EVP_MAC_CTX* context = EVP_MAC_CTX_new(FMac);
        if (!context) return nullptr;
        // HMAC has to know its hash before the key can be worked in, so the digest goes along in
        // the same init call. The length 0 makes OpenSSL measure the name itself.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md)), 0),
            OSSL_PARAM_construct_end()};
        if (!EVP_MAC_init(context, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params)) {
            EVP_MAC_CTX_free(context);
            return nullptr;
        }
        // Slots are reused in turn, oldest first: the fifth pair replaces slot 0, the sixth slot
        // 1, and after slot 3 the index wraps to 0. The new context is fully keyed by now, so a
        // failed init above leaves the kept entries untouched.
        if (FEntries.size() == KEPT) {
            EVP_MAC_CTX_free(FEntries[FNextOut].Context);
            FEntries[FNextOut] = {md, std::string(key), context};
            FNextOut = (FNextOut + 1) % KEPT;
        } else {
            FEntries.push_back({md, std::string(key), context});
        }
        return context;
    }

    EVP_MAC* FMac = nullptr;
    std::vector<TEntry> FEntries;
    size_t FNextOut = 0;
};

// The token form of JSON: one line, every character outside printable ASCII escaped.
std::string CompactJson(const boost::json::value& value) {
    return JsonWrite(value, TJsonWriteOptions{.Indent = 0, .EscapeNonAscii = true});
}

// A decoded part that must hold a JSON object; nesting is limited by the parser's depth limit.
std::optional<boost::json::object> DecodeObject(std::string_view part) {
    auto text = Base64UrlDecode(part);
    if (!text) return std::nullopt;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(*text, ec);
    if (ec || !value.is_object()) return std::nullopt;
    return std::move(value.as_object());
}

// The message carries the whole claims object and one reason, as validation stops at the first
// failure. Being noreturn, it lets TimeClaim end without a return value.
[[noreturn]] void RejectClaims(const boost::json::object& claims, const std::string& line) {
    throw EJwtInvalid("JWT (claims: " + CompactJson(claims) +
                      ") rejected due to invalid claims.\r\nValidation errors:\r\n" + line + "\r\n");
}

// A time claim in whole seconds: fractions dropped, values beyond the range of seconds clamped.
std::optional<int64_t> TimeClaim(const boost::json::object& claims, std::string_view name) {
    const boost::json::value* value = claims.if_contains(name);
    if (!value) return std::nullopt;
    if (value->is_int64()) return value->get_int64();
    // Values above INT64_MAX are clamped before the cast, which would otherwise turn them negative
    // and make a far-off "exp" look long past.
    if (value->is_uint64()) return static_cast<int64_t>(std::min<uint64_t>(value->get_uint64(), INT64_MAX));
    if (value->is_double()) {
        // Rounds toward minus infinity: 1000.9 becomes 1000 and -1.5 becomes -2.
        double d = std::floor(value->get_double());
        if (std::isnan(d))
            RejectClaims(claims, "The " + std::string(name) + " claim value is not a number of seconds");
        // Converting a double outside the int64_t range is undefined, so the bounds sit a little
        // inside the limits of about 9.223e18. Infinities end here too.
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(d);
    }
    // A time claim that is present but is a string, null or other non-number is refused, even when
    // the options do not require that claim.
    RejectClaims(claims, "The " + std::string(name) + " claim value is not a number of seconds");
}

// Exact, case-sensitive match; an absent claim or a value that is not a string counts as no match.
bool Contains(const std::vector<std::string>& list, const boost::json::value* value) {
    return value && value->is_string() &&
           std::find(list.begin(), list.end(), std::string_view(value->get_string())) != list.end();
}

// All three time claims are read first, so a malformed one is reported ahead of a missing or
// expired one. The clock skew widens both ends: with a skew of 30, "exp" 1000 passes up to 1030
// and "nbf" 1000 passes from 970.
void ValidateClaims(const boost::json::object& claims, int64_t now, const TJwtValidation& v) {
    auto exp = TimeClaim(claims, "exp");
    auto iat = TimeClaim(claims, "iat");
    auto nbf = TimeClaim(claims, "nbf");
    if (v.RequireExpirationTime && !exp) RejectClaims(claims, "No Expiration Time (exp) claim present.");
    if (v.RequireIssuedAt && !iat) RejectClaims(claims, "No Issued At (iat) claim present.");
    if (v.RequireNotBefore && !nbf) RejectClaims(claims, "No Not Before (nbf) claim present.");

    std::string skew = v.AllowedClockSkew == 0 ? "."
                                               : "(with an allowed clock skew of " +
                                                     std::to_string(v.AllowedClockSkew) + " seconds).";
    // The token is still good during the second that "exp" names.
    if (exp && !v.AllowExpiredToken && now - v.AllowedClockSkew > *exp)
        RejectClaims(claims, "The JWT is no longer valid - the evaluation time [" + JwtIsoTime(now) +
                                 "] is on or after the Expiration Time [exp=" + JwtIsoTime(*exp) +
                                 "] claim value " + skew);
    // These two comparisons look only at the token itself, so they apply without skew and also
    // when AllowExpiredToken is set.
    if (exp && iat && *exp < *iat)
        RejectClaims(claims, "The Expiration Time (exp=" + JwtIsoTime(*exp) +
                                 ") claim value cannot be before the IssuedAt (iat=" + JwtIsoTime(*iat) +
                                 ") claim value");
    if (exp && nbf && *exp < *nbf)
        RejectClaims(claims, "The Expiration Time (exp=" + JwtIsoTime(*exp) +
                                 ") claim value cannot be before the NotBefore (nbf=" + JwtIsoTime(*nbf) +
                                 ") claim value");
    if (nbf && now + v.AllowedClockSkew < *nbf)
        RejectClaims(claims, "The JWT is not yet valid as the evaluation time [" + JwtIsoTime(now) +
                                 "] is before the NotBefore [nbf=" + JwtIsoTime(*nbf) + "] claim time " +
                                 skew);

    if (!v.ExpectedAudiences.empty()) {
        // "aud" may be one string or an array of them; a single match is enough, and array items
        // that are not strings are passed over.
        const boost::json::value* aud = claims.if_contains("aud");
        bool found = Contains(v.ExpectedAudiences, aud);
        if (aud && aud->is_array())
            for (const auto& item : aud->get_array())
                found = found || Contains(v.ExpectedAudiences, &item);
        if (!found) RejectClaims(claims, "The Audience (aud) claim holds none of the expected audiences");
    }
    if (!v.ExpectedIssuers.empty() && !Contains(v.ExpectedIssuers, claims.if_contains("iss")))
        RejectClaims(claims, "The Issuer (iss) claim is not one of the expected issuers");
}

// Every name the verifier knows; anything else is refused before any key is looked at.
constexpr std::array<std::string_view, 13> KNOWN_ALGORITHMS = {"none",  "HS256", "HS384", "HS512", "RS256",
                                                               "RS384", "RS512", "ES256", "ES384", "ES512",
                                                               "PS256", "PS384", "PS512"};

// Returning normally means that alg is a non-null string naming HS256, HS384 or HS512. JwtVerify
// depends on this when it dereferences alg afterwards.
void CheckAlgorithm(const boost::json::value* alg, std::string_view key, const TJwtValidation& v) {
    std::string name = !alg ? "" : alg->is_string() ? std::string(alg->get_string()) : CompactJson(*alg);
    bool known = alg && alg->is_string() &&
                 std::find(KNOWN_ALGORITHMS.begin(), KNOWN_ALGORITHMS.end(), name) != KNOWN_ALGORITHMS.end();
    if (!known) throw EJwtInvalid("JWS algorithm [" + name + "] is not listed among those expected");
    if (name == "none" || name.starts_with("PS"))
        throw EJwtInvalid("Signing algorithm (" + name + ") is not supported.");
    if (name.starts_with("RS")) throw EJwtInvalid("Key is not RSA key in PEM format");
    if (name.starts_with("ES")) throw EJwtInvalid("Key is not ECDSA key in PEM format");
    // Only HS names get this far, so HmacDigest cannot answer null. HS256 needs 32 * 8 = 256 bits:
    // a 31-byte key counts 248 and is refused unless SkipKeyValidation is set.
    size_t needed = static_cast<size_t>(EVP_MD_get_size(HmacDigest(name))) * 8;
    if (!v.SkipKeyValidation && key.size() * 8 < needed)
        throw EJwtInvalid("Key is too short (" + std::to_string(key.size() * 8) + "bit), expected (" +
                          std::to_string(needed) + "bit)");
}

} // namespace

boost::json::object JwtHeader(std::string_view alg) {
    return {{"typ", "JWT"}, {"alg", alg}};
}

std::string JwtHmac(std::string_view alg, std::string_view key, std::string_view data) {
    const EVP_MD* md = HmacDigest(alg);
    if (!md) throw Exception("Signing algorithm (" + std::string(alg) + ") is not supported.");
    unsigned char mac[EVP_MAX_MD_SIZE];
    if (!key.empty()) {
        // One instance per thread, so the contexts need no lock.
        thread_local THmacContexts contexts;
        size_t length = 0;
        if (!contexts.Compute(md, key, data, mac, length)) throw Exception("HMAC computation failed");
        return std::string(reinterpret_cast<const char*>(mac), length);
    }
    // An empty key still needs a valid pointer; it is never kept.
    unsigned int length = 0;
    if (!HMAC(md, "", 0, reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length))
        throw Exception("HMAC computation failed");
    return std::string(reinterpret_cast<const char*>(mac), length);
}

std::string JwtSign(const boost::json::object& header, const boost::json::object& claims,
                    std::string_view key) {
    const boost::json::value* alg = header.if_contains("alg");
    // A missing or non-string "alg" becomes an empty name, which JwtHmac refuses with an
    // exception, so no token is issued without a MAC.
    std::string_view name =
        alg && alg->is_string() ? std::string_view(alg->get_string()) : std::string_view();
    std::string input = JwtSigningInput(header, claims);
    std::string mac = JwtHmac(name, key, input);
    return input + "." + Base64UrlEncode(mac);
}

std::string JwtSigningInput(const boost::json::object& header, const boost::json::object& claims) {
    return Base64UrlEncode(CompactJson(header)) + "." + Base64UrlEncode(CompactJson(claims));
}

TJwtParts JwtParse(std::string_view token) {
    size_t dots = static_cast<size_t>(std::count(token.begin(), token.end(), '.'));
    // Five parts are the compact form of an encrypted token (JWE), which gets its own message; a
    // signed token has exactly three.
    if (dots == 4)
        throw EJwtInvalid("Compact Serialization appears to be a JWE Token wich is not (yet) supported");
    if (dots != 2) throw EJwtInvalid("Malformed Compact Serialization");
    size_t first = token.find('.');
    size_t second = token.find('.', first + 1);
    auto header = DecodeObject(token.substr(0, first));
    if (!header) throw EJwtInvalid("JWS header is not a base64url-encoded JSON object");
    // For "aaa.bbb.ccc" the dots are at 3 and 7: the signing input is "aaa.bbb", the claims "bbb"
    // and the signature "ccc". These are views into token, so the caller must keep its bytes alive
    // as long as the parts are used. Parts may be empty here; an empty signature fails later in
    // JwtVerify.
    return {std::move(*header), token.substr(0, second), token.substr(first + 1, second - first - 1),
            token.substr(second + 1)};
}

void JwtRefuseCrit(const TJwtParts& parts) {
    // "crit" lists extensions the verifier must understand, and this one understands none: a token
    // that names any is refused, as one whose signature does not hold.
    if (parts.Header.contains("crit"))
        throw EJwtInvalid("JWS signature is invalid: " + std::string(parts.Signature));
}

// Does not look at the signature itself; the caller must have checked it before trusting what
// comes back.
boost::json::object JwtClaimsOf(const TJwtParts& parts, int64_t now, const TJwtValidation& validation) {
    auto claims = DecodeObject(parts.Claims);
    if (!claims) throw EJwtInvalid("JWT payload is not a base64url-encoded JSON object");
    ValidateClaims(*claims, now, validation);
    return std::move(*claims);
}

void JwtValidateClaims(const boost::json::object& claims, int64_t now, const TJwtValidation& validation) {
    ValidateClaims(claims, now, validation);
}

boost::json::object JwtVerify(std::string_view token, std::string_view key, int64_t now,
                              const TJwtValidation& validation) {
    const TJwtParts parts = JwtParse(token);
    const boost::json::value* alg = parts.Header.if_contains("alg");
    CheckAlgorithm(alg, key, validation);
    JwtRefuseCrit(parts);

    // The MAC is taken over the received text, not over re-serialized JSON, so the sender's
    // spacing and member order do not matter. The comparison is between encoded texts, and the
    // sizes must agree first because CRYPTO_memcmp reads the same number of bytes from both.
    std::string expected = Base64UrlEncode(JwtHmac(alg->get_string(), key, parts.SigningInput));
    // Compared in constant time so that the answer's timing tells nothing about the right signature.
    if (expected.size() != parts.Signature.size() ||
        CRYPTO_memcmp(expected.data(), parts.Signature.data(), expected.size()) != 0)
        throw EJwtInvalid("JWS signature is invalid: " + std::string(parts.Signature));

    // The claims are read only once the signature shows that the key's holder wrote them.
    return JwtClaimsOf(parts, now, validation);
}

int64_t JwtNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string JwtIsoTime(int64_t seconds) {
    // Days since the epoch to a civil date (proleptic Gregorian calendar).
    int64_t days = seconds / 86400;
    int64_t secs = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and
    // second -1, corrected to day -1 and second 86399, which is 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Moves the day count so that years begin on 1 March, which puts the leap day last. An era is
    // 400 years, or 146097 days; the adjustment for negative z makes the division round down.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year within the era, 0 to 399. The
    // last term matters only on the era's final day: 146096 would otherwise give 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. For 2026-12-20, doy is 294, mp is 9, the day is 294 - 275 + 1
    // = 20 and the month 12. January and February belong to the next calendar year, hence the
    // added 1.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Roomy because clamped time claims reach this function, and their years run to twelve digits.
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.000Z", static_cast<long long>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return text;
}
