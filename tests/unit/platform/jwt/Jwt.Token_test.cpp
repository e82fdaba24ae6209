/*
 * Checks signing, verification and time formatting of compact tokens against results obtained
 * independently: the RFC's example and signatures that MakeToken computes directly with OpenSSL.
 * Most tests are tables of a token or payload and the exact message expected. Refusal runs
 * JwtVerify and returns that message, or "" for a token that passes, while ClaimsRefusal builds
 * the longer text used when a claim fails. The evaluation time is an argument, so each limit is
 * tested on the second itself and on the one beside it.
 */
#include "platform/jwt/Jwt.Token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>

#include "platform/os/Os.Base64.h"

namespace {

constexpr int64_t NOW = 1700000000; // 2023-11-14T22:13:20Z
// 64 characters are 512 bits, enough for HS512 and so for each HMAC algorithm here; a case with
// this key does not fail on length.
const std::string KEY64(64, 'k');

// A token built here straight from OpenSSL, independent of the code under test: the header and
// payload texts as given, the signature from HMAC over "header.payload".
std::string MakeToken(const std::string& header, const std::string& payload, const std::string& key,
                      const EVP_MD* md = EVP_sha256()) {
    std::string input = Base64UrlEncode(header) + "." + Base64UrlEncode(payload);
    // Large enough for any digest OpenSSL offers. HMAC reports the real size in length, 32 for
    // SHA-256, and only that many bytes are encoded.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), mac, &length);
    return input + "." + Base64UrlEncode(std::string(reinterpret_cast<char*>(mac), length));
}

// Written as text with typ before alg, as JwtHeader orders them, so that whole tokens can be
// compared.
std::string HeaderFor(const std::string& alg) {
    return R"({"typ":"JWT","alg":")" + alg + R"("})";
}

// The message of the refusal, or "" when the token passes.
std::string Refusal(std::string_view token, std::string_view key, int64_t now = NOW,
                    const TJwtValidation& validation = {}) {
    // Only a refused token becomes text; any other exception fails the test.
    try {
        JwtVerify(token, key, now, validation);
        return "";
    } catch (const EJwtInvalid& e) {
        return e.Message();
    }
}

// The real message holds the claims serialized again, so payload must already be compact JSON for
// the two texts to match.
std::string ClaimsRefusal(const std::string& payload, const std::string& line) {
    return "JWT (claims: " + payload + ") rejected due to invalid claims.\r\nValidation errors:\r\n" + line +
           "\r\n";
}

} // namespace

// The HS256 example of RFC 7515 appendix A.1: its key is a JWK "k" value, its header and payload
// contain CR LF, and its "exp" lies in 2011.
TEST(JwtToken, Rfc7515AppendixA1) {
    const std::string token =
        "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9"
        ".eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ"
        ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string key =
        Base64UrlDecode(
            "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow")
            .value();
    ASSERT_EQ(key.size(), 64u);
    // The signature covers everything before the last dot, taken as encoded. Encoding the parsed
    // header again would lose its CR LF and give another signature.
    std::string input = token.substr(0, token.rfind('.'));
    EXPECT_EQ(Base64UrlEncode(JwtHmac("HS256", key, input)), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");

    // The evaluation time equals "exp", which still passes; one second later, below, the token is
    // refused.
    boost::json::object claims = JwtVerify(token, key, 1300819380);
    EXPECT_EQ(claims.at("iss"), "joe");
    EXPECT_EQ(claims.at("exp"), 1300819380);
    EXPECT_EQ(claims.at("http://example.com/is_root"), true);
    EXPECT_NE(Refusal(token, key, 1300819381).find("The JWT is no longer valid"), std::string::npos);
}

TEST(JwtToken, SignsCompactTokensThatAnIndependentHmacReproduces) {
    boost::json::object claims{{"jti", "0f8e2a9c-1b2d-4e5f-8a9b-0c1d2e3f4a5b"},
                               {"iat", NOW},
                               {"exp", NOW + 86400},
                               {"user_id", 7},
                               {"user_name", "J\xC3\xBCrgen \"/\\\t"},
                               {"client_version", ""}};
    const std::string payload =
        R"({"jti":"0f8e2a9c-1b2d-4e5f-8a9b-0c1d2e3f4a5b","iat":1700000000,)"
        R"("exp":1700086400,"user_id":7,"user_name":"J\u00FCrgen \"/\\\t","client_version":""})";
    // Signing accepts a key of any length, even an empty one. Verification does not, which is why
    // the round trip after the loop uses KEY64.
    for (const std::string& key : {std::string(), std::string("short"), KEY64}) {
        std::string token = JwtSign(JwtHeader(), claims, key);
        EXPECT_EQ(token, MakeToken(HeaderFor("HS256"), payload, key)) << key;
        EXPECT_TRUE(token.starts_with("eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."));
    }
    EXPECT_EQ(JwtVerify(JwtSign(JwtHeader(), claims, KEY64), KEY64, NOW), claims);
    // JwtSign makes HMAC signatures only, so another algorithm is an error and not a token.
    EXPECT_THROW(JwtSign(JwtHeader("RS256"), claims, KEY64), Exception);
}

TEST(JwtToken, AcceptsEveryHmacAlgorithmWithALongEnoughKey) {
    struct Case {
        std::string alg;
        const EVP_MD* md;
        size_t keyBytes;
    };
    // The first three keys are exactly as long as their digest, the shortest allowed: 32, 48 and
    // 64 bytes. The last, 100 bytes, is longer than SHA-256's 64-byte block, so HMAC hashes the
    // key before using it.
    for (const Case& c : {Case{"HS256", EVP_sha256(), 32}, Case{"HS384", EVP_sha384(), 48},
                          Case{"HS512", EVP_sha512(), 64}, Case{"HS256", EVP_sha256(), 100}}) {
        // This byte repeated is not valid UTF-8, so the key must be handled as raw bytes and not
        // as text.
        std::string key(c.keyBytes, '\xE9');
        std::string token = MakeToken(HeaderFor(c.alg), R"({"sub":"x"})", key, c.md);
        EXPECT_EQ(Refusal(token, key), "") << c.alg;
        EXPECT_EQ(JwtSign(JwtHeader(c.alg), {{"sub", "x"}}, key), token);
    }
}

TEST(JwtToken, RefusesWithTheMessageOfTheFirstFailedCheck) {
    const std::string payload = R"({"sub":"x"})";
    const std::string good = MakeToken(HeaderFor("HS256"), payload, KEY64);
    const std::string otherKey = MakeToken(HeaderFor("HS256"), payload, std::string(64, 'o'));
    const std::string otherSignature = otherKey.substr(otherKey.rfind('.') + 1);
    // Despite the name, the token is signed, with HMAC-SHA256 and KEY64 whatever alg the header
    // gives. Its refusal therefore comes from the header and not from a broken signature.
    auto unsigned_ = [&](const std::string& header) { return MakeToken(header, payload, KEY64); };
    // Brackets nested 10000 deep: the parser must give up with the ordinary refusal instead of
    // recursing until the stack runs out.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    // Signed with the right key, its header naming crit extensions.
    auto critical = [&](const std::string& list) {
        return MakeToken(R"({"alg":"HS256","crit":)" + list + R"(,"exp":1})", payload, KEY64);
    };
    // The part after the last dot, which the message for a bad signature repeats as received.
    auto signatureOf = [](const std::string& token) { return token.substr(token.rfind('.') + 1); };
    struct Case {
        std::string token;
        std::string key;
        std::string message;
    };
    const std::string listed = " is not listed among those expected";
    // Two dots make a signed token and four an encrypted one, so "...." counts as five empty
    // parts. Algorithms fall into groups: unknown names, compared with case, are not listed;
    // "none" and the PS family are known but unsupported; the RS and ES families need a PEM key,
    // which KEY64 is not. Key lengths are reported in bits, so 31 bytes give 248. A 32-byte
    // signature takes 43 characters, so the token cut by one shows 42 in its message.
    const Case cases[] = {
        {"", KEY64, "Malformed Compact Serialization"},
        {"abc", KEY64, "Malformed Compact Serialization"},
        {"a.b", KEY64, "Malformed Compact Serialization"},
        {"a.b.c.d", KEY64, "Malformed Compact Serialization"},
        {"a.b.c.d.e.f", KEY64, "Malformed Compact Serialization"},
        {"a.b.c.d.e", KEY64, "Compact Serialization appears to be a JWE Token wich is not (yet) supported"},
        {"....", KEY64, "Compact Serialization appears to be a JWE Token wich is not (yet) supported"},
        {unsigned_(R"({"typ":"JWT"})"), KEY64, "JWS algorithm []" + listed},
        {unsigned_(HeaderFor("hs256")), KEY64, "JWS algorithm [hs256]" + listed},
        {unsigned_(HeaderFor("ES256K")), KEY64, "JWS algorithm [ES256K]" + listed},
        {unsigned_(HeaderFor("HS1")), KEY64, "JWS algorithm [HS1]" + listed},
        {unsigned_(R"({"alg":5})"), KEY64, "JWS algorithm [5]" + listed},
        {unsigned_(HeaderFor("none")), KEY64, "Signing algorithm (none) is not supported."},
        {unsigned_(HeaderFor("PS256")), KEY64, "Signing algorithm (PS256) is not supported."},
        {unsigned_(HeaderFor("PS384")), KEY64, "Signing algorithm (PS384) is not supported."},
        {unsigned_(HeaderFor("PS512")), KEY64, "Signing algorithm (PS512) is not supported."},
        {unsigned_(HeaderFor("RS256")), KEY64, "Key is not RSA key in PEM format"},
        {unsigned_(HeaderFor("RS384")), KEY64, "Key is not RSA key in PEM format"},
        {unsigned_(HeaderFor("RS512")), KEY64, "Key is not RSA key in PEM format"},
        {unsigned_(HeaderFor("ES256")), KEY64, "Key is not ECDSA key in PEM format"},
        {unsigned_(HeaderFor("ES384")), KEY64, "Key is not ECDSA key in PEM format"},
        {unsigned_(HeaderFor("ES512")), KEY64, "Key is not ECDSA key in PEM format"},
        // "none" with an empty signature part, the classic way around a verifier that trusts "alg".
        {Base64UrlEncode(HeaderFor("none")) + "." + Base64UrlEncode(payload) + ".", KEY64,
         "Signing algorithm (none) is not supported."},
        {MakeToken(HeaderFor("HS256"), payload, std::string(31, 's')), std::string(31, 's'),
         "Key is too short (248bit), expected (256bit)"},
        {MakeToken(HeaderFor("HS256"), payload, ""), "", "Key is too short (0bit), expected (256bit)"},
        {unsigned_(HeaderFor("HS384")), std::string(47, 's'), "Key is too short (376bit), expected (384bit)"},
        {unsigned_(HeaderFor("HS512")), std::string(63, 's'), "Key is too short (504bit), expected (512bit)"},
        {otherKey, KEY64, "JWS signature is invalid: " + otherSignature},
        // Extensions the header makes critical are understood by no verifier here, whatever the
        // signature (RFC 7515, 4.1.11).
        {critical(R"(["exp"])"), KEY64, "JWS signature is invalid: " + signatureOf(critical(R"(["exp"])"))},
        {critical(R"(["b64"])"), KEY64, "JWS signature is invalid: " + signatureOf(critical(R"(["b64"])"))},
        {critical("[]"), KEY64, "JWS signature is invalid: " + signatureOf(critical("[]"))},
        {good + " ", KEY64, "JWS signature is invalid: " + good.substr(good.rfind('.') + 1) + " "},
        {good.substr(0, good.size() - 1), KEY64,
         "JWS signature is invalid: " + good.substr(good.rfind('.') + 1, 42)},
        {good.substr(0, good.rfind('.') + 1), KEY64, "JWS signature is invalid: "},
        // A header that is no JSON object, or no base64url at all.
        {"." + Base64UrlEncode(payload) + ".x", KEY64, "JWS header is not a base64url-encoded JSON object"},
        {"e30=." + Base64UrlEncode(payload) + ".x", KEY64,
         "JWS header is not a base64url-encoded JSON object"},
        {"@@@@." + Base64UrlEncode(payload) + ".x", KEY64,
         "JWS header is not a base64url-encoded JSON object"},
        {unsigned_(R"(["HS256"])"), KEY64, "JWS header is not a base64url-encoded JSON object"},
        {unsigned_(R"("HS256")"), KEY64, "JWS header is not a base64url-encoded JSON object"},
        {unsigned_(R"({"alg":"HS256")"), KEY64, "JWS header is not a base64url-encoded JSON object"},
        {unsigned_(deep), KEY64, "JWS header is not a base64url-encoded JSON object"},
        // A correctly signed payload that is no JSON object.
        {MakeToken(HeaderFor("HS256"), "[1,2]", KEY64), KEY64,
         "JWT payload is not a base64url-encoded JSON object"},
        {MakeToken(HeaderFor("HS256"), "", KEY64), KEY64,
         "JWT payload is not a base64url-encoded JSON object"},
        {MakeToken(HeaderFor("HS256"), "{\"a\":", KEY64), KEY64,
         "JWT payload is not a base64url-encoded JSON object"},
        {MakeToken(HeaderFor("HS256"), deep, KEY64), KEY64,
         "JWT payload is not a base64url-encoded JSON object"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Refusal(c.token, c.key), c.message) << c.token;
    // The unaltered token passes with the same key, so the refusals above come from what each case
    // changed.
    EXPECT_EQ(Refusal(good, KEY64), "");
}

TEST(JwtToken, ClaimRulesInTheirOrderAtWholeSeconds) {
    // The four times are NOW, one second to either side of it, and ten seconds after it.
    const std::string at = "2023-11-14T22:13:20.000Z"; // NOW
    const std::string before = "2023-11-14T22:13:19.000Z";
    const std::string after = "2023-11-14T22:13:21.000Z";
    const std::string later = "2023-11-14T22:13:30.000Z";
    // The space before the final full stop is part of the message: with a clock skew allowed, the
    // note about it stands there.
    const std::string expired = "The JWT is no longer valid - the evaluation time [" + at +
                                "] is on or after the Expiration Time [exp=" + before + "] claim value .";
    struct Case {
        std::string payload;
        std::string line; // "" when the claims pass
    };
    // Fractions are cut off before comparing: 1700000000.9 counts as 1700000000 and passes,
    // 1699999999.99 as 1699999999 and has expired. An "iat" in the future is no fault by itself;
    // it is compared only with "exp". With exp at NOW + 10 and nbf at NOW + 11, the clash between
    // the two is reported, not that the token is not yet valid. Values beyond int64_t, such as
    // 1e300, must act as a very distant time and not wrap round to the past.
    const Case cases[] = {
        {R"({})", ""},
        {R"({"exp":1700000000})", ""}, // still good during the second of "exp"
        {R"({"exp":1700000000.9})", ""},
        {R"({"exp":1699999999})", expired},
        {R"({"exp":1699999999.99})", expired},
        {R"({"nbf":1700000000,"iat":1800000000})", ""},
        {R"({"nbf":1700000001})", "The JWT is not yet valid as the evaluation time [" + at +
                                      "] is before the NotBefore [nbf=" + after + "] claim time ."},
        {R"({"exp":1700000010,"iat":1700000011})",
         "The Expiration Time (exp=" + later +
             ") claim value cannot be before the IssuedAt (iat=" + "2023-11-14T22:13:31.000Z) claim value"},
        // The IssuedAt rule stops the checks before the NotBefore rules.
        {R"({"exp":1700000010,"iat":1700000011,"nbf":1700000020})",
         "The Expiration Time (exp=" + later +
             ") claim value cannot be before the IssuedAt (iat=" + "2023-11-14T22:13:31.000Z) claim value"},
        {R"({"exp":1700000010,"nbf":1700000011})",
         "The Expiration Time (exp=" + later +
             ") claim value cannot be before the NotBefore (nbf=" + "2023-11-14T22:13:31.000Z) claim value"},
        // Expiry comes before every other rule.
        {R"({"exp":1699999999,"iat":1700000005})", expired},
        {R"({"exp":"tomorrow"})", "The exp claim value is not a number of seconds"},
        {R"({"nbf":null})", "The nbf claim value is not a number of seconds"},
        {R"({"exp":1e300})", ""},
        {R"({"exp":18446744073709551615})", ""},
        {R"({"iat":-1e300,"nbf":-9223372036854775808})", ""},
        {R"({"sub":7,"jti":[],"aud":"x","iss":{}})", ""},
    };
    for (const Case& c : cases) {
        std::string refusal = Refusal(MakeToken(HeaderFor("HS256"), c.payload, KEY64), KEY64);
        // The claims in the middle of the message are left out of the comparison, because numbers
        // such as 1e300 may be written differently from the payload.
        if (c.line.empty())
            EXPECT_EQ(refusal, "") << c.payload;
        else
            EXPECT_TRUE(refusal.starts_with("JWT (claims: ") &&
                        refusal.ends_with(") rejected due to invalid claims.\r\nValidation errors:\r\n" +
                                          c.line + "\r\n"))
                << c.payload << "\n"
                << refusal;
    }
    // One whole message is compared exactly, since the table checks only its two ends.
    EXPECT_EQ(Refusal(MakeToken(HeaderFor("HS256"), R"({"exp":1699999999})", KEY64), KEY64),
              ClaimsRefusal(R"({"exp":1699999999})", expired));
}

TEST(JwtToken, ClaimsMessageWritesThePayloadAsCompactEscapedJson) {
    std::string token = MakeToken(HeaderFor("HS256"), "{ \"exp\" : 1, \"n\" : \"\xC3\xA9\" }", KEY64);
    EXPECT_TRUE(Refusal(token, KEY64).starts_with(R"(JWT (claims: {"exp":1,"n":"\u00E9"}) rejected)"));
}

TEST(JwtToken, ValidationSettings) {
    struct Case {
        std::string payload;
        TJwtValidation validation;
        std::string line;
    };
    // Starts from the default settings and changes only what the given function touches, so each
    // case shows the effect of one setting.
    auto with = [](auto change) {
        TJwtValidation v;
        change(v);
        return v;
    };
    // Lifts only the comparison of "exp" with the present; an "exp" before "iat" is still refused.
    auto allowExpired = with([](TJwtValidation& v) { v.AllowExpiredToken = true; });
    // The skew widens both limits and includes its end. With 5 seconds, exp 1699999995 + 5 reaches
    // NOW and passes, while 1699999994 falls one second short; nbf 1700000005 passes and
    // 1700000006 does not.
    auto skew = with([](TJwtValidation& v) { v.AllowedClockSkew = 5; });
    auto requireAll = with(
        [](TJwtValidation& v) { v.RequireExpirationTime = v.RequireIssuedAt = v.RequireNotBefore = true; });
    // One match is enough, whether "aud" is a string or an array. Case matters, elements that are
    // not strings match nothing, and a missing claim is refused.
    auto audience = with([](TJwtValidation& v) { v.ExpectedAudiences = {"api", "web"}; });
    // Unlike "aud", "iss" must be a plain string: an array is refused even when it holds the
    // expected name.
    auto issuer = with([](TJwtValidation& v) { v.ExpectedIssuers = {"auth"}; });
    const std::string noAudience = "The Audience (aud) claim holds none of the expected audiences";
    const Case cases[] = {
        {R"({"exp":1600000000})", allowExpired, ""},
        {R"({"exp":1600000000,"iat":1600000001})", allowExpired,
         "The Expiration Time (exp=2020-09-13T12:26:40.000Z) claim value cannot be before the IssuedAt "
         "(iat=2020-09-13T12:26:41.000Z) claim value"},
        {R"({"exp":1699999995})", skew, ""},
        {R"({"nbf":1700000005})", skew, ""},
        {R"({"exp":1699999994})", skew,
         "The JWT is no longer valid - the evaluation time [2023-11-14T22:13:20.000Z] is on or after the "
         "Expiration Time [exp=2023-11-14T22:13:14.000Z] claim value (with an allowed clock skew of 5 "
         "seconds)."},
        {R"({"nbf":1700000006})", skew,
         "The JWT is not yet valid as the evaluation time [2023-11-14T22:13:20.000Z] is before the NotBefore "
         "[nbf=2023-11-14T22:13:26.000Z] claim time (with an allowed clock skew of 5 seconds)."},
        {R"({"exp":1700000001,"iat":1,"nbf":1})", requireAll, ""},
        {R"({"iat":1,"nbf":1})", requireAll, "No Expiration Time (exp) claim present."},
        {R"({"exp":1700000001,"nbf":1})", requireAll, "No Issued At (iat) claim present."},
        {R"({"exp":1700000001,"iat":1})", requireAll, "No Not Before (nbf) claim present."},
        {R"({"aud":"web"})", audience, ""},
        {R"({"aud":["x","api"]})", audience, ""},
        {R"({"aud":"API"})", audience, noAudience},
        {R"({"aud":[1,"x"]})", audience, noAudience},
        {R"({})", audience, noAudience},
        {R"({"iss":"auth"})", issuer, ""},
        {R"({"iss":["auth"]})", issuer, "The Issuer (iss) claim is not one of the expected issuers"},
    };
    for (const Case& c : cases) {
        std::string refusal =
            Refusal(MakeToken(HeaderFor("HS256"), c.payload, KEY64), KEY64, NOW, c.validation);
        // These payloads are already compact JSON without escapes, so the whole message can be
        // compared.
        EXPECT_EQ(refusal, c.line.empty() ? "" : ClaimsRefusal(c.payload, c.line)) << c.payload;
    }
    // Waives the minimum length only: the one-byte key "k" passes for HS512, which otherwise asks
    // for 64 bytes, but a token signed with "k" still fails under "j".
    auto skipKey = with([](TJwtValidation& v) { v.SkipKeyValidation = true; });
    EXPECT_EQ(Refusal(MakeToken(HeaderFor("HS512"), "{}", "k", EVP_sha512()), "k", NOW, skipKey), "");
    // The first 26 characters are the fixed text; the signature follows.
    EXPECT_EQ(
        Refusal(MakeToken(HeaderFor("HS512"), "{}", "k", EVP_sha512()), "j", NOW, skipKey).substr(0, 26),
        "JWS signature is invalid: ");
}

TEST(JwtToken, IsoTimes) {
    // The cases lie where date arithmetic tends to slip: -1 must round down into the previous day,
    // 2000 is a leap year although divisible by 100, and the last two are the ends of the years 1
    // to 9999.
    const std::pair<int64_t, std::string> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.000Z"},
        {951782400, "2000-02-29T00:00:00.000Z"},
        {1700000000, "2023-11-14T22:13:20.000Z"},
        {253402300799, "9999-12-31T23:59:59.000Z"},
        {-62135596800, "0001-01-01T00:00:00.000Z"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(JwtIsoTime(seconds), text);
    // The extreme values lie far outside four-digit years. No particular text is required, only
    // that formatting returns something for them.
    EXPECT_FALSE(JwtIsoTime(INT64_MAX).empty());
    EXPECT_FALSE(JwtIsoTime(INT64_MIN).empty());
}
