#include "platform/jwt/Jwt.KeySet.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "platform/os/Os.Base64.h"

namespace {

const std::string CURRENT(32, 'c'), OLD(32, 'o'), OLDER(40, 'r'), STRANGER(32, 'x');
constexpr int64_t NOW = 1'800'000'000;
const boost::json::object CLAIMS{{"jti", "j"}, {"exp", NOW + 60}};

std::string Signed(const std::string& key, const std::string& kid = "", int64_t exp = NOW + 60) {
    boost::json::object header = JwtHeader();
    if (!kid.empty()) header["kid"] = kid;
    return JwtSign(header, {{"jti", "j"}, {"exp", exp}}, key);
}

std::string Refusal(const TJwtKeySet& keys, const std::string& token) {
    try {
        keys.Verify(token, NOW);
        return "";
    } catch (const EJwtInvalid& e) {
        return e.Message();
    }
}

TEST(JwtKeySet, SignsWithTheCurrentKeyAndNamesItByAnIdThatHidesIt) {
    const TJwtKeySet keys(CURRENT, {OLD});
    const std::string token = keys.Sign(CLAIMS);
    const auto header = boost::json::parse(*Base64UrlDecode(token.substr(0, token.find('.'))));
    EXPECT_EQ(boost::json::serialize(header),
              R"({"typ":"JWT","alg":"HS256","kid":")" + TJwtKeySet::KeyId(CURRENT) + "\"}");
    EXPECT_EQ(JwtVerify(token, CURRENT, NOW), CLAIMS);
    EXPECT_EQ(TJwtKeySet::KeyId(CURRENT).size(), 16u);
    EXPECT_NE(TJwtKeySet::KeyId(CURRENT), TJwtKeySet::KeyId(OLD));
    EXPECT_EQ(keys.Count(), 2u);
}

TEST(JwtKeySet, VerifiesWithTheKeyTheKidNamesOrTriesEveryKeyWithoutOne) {
    const TJwtKeySet keys(CURRENT, {OLD, OLDER});
    struct Case {
        std::string name, token;
        std::string refusal; // "" : verified
    } cases[] = {
        {"current, kid", Signed(CURRENT, TJwtKeySet::KeyId(CURRENT)), ""},
        {"previous, kid", Signed(OLDER, TJwtKeySet::KeyId(OLDER)), ""},
        {"current, no kid", Signed(CURRENT), ""},
        {"previous, no kid", Signed(OLD), ""},
        {"older, no kid", Signed(OLDER), ""},
        // The kid picks one key: another key's signature under it is refused.
        {"kid of another key", Signed(OLD, TJwtKeySet::KeyId(CURRENT)), "JWS signature is invalid: "},
        {"unknown kid", Signed(STRANGER, "nobody"), "JWS signature is invalid: "},
        // A kid that names no key is refused even when a key of ours signed the token.
        {"unknown kid, current key", Signed(CURRENT, "nobody"), "JWS signature is invalid: "},
        {"unknown kid, previous key", Signed(OLD, TJwtKeySet::KeyId(STRANGER)), "JWS signature is invalid: "},
        {"no key of ours", Signed(STRANGER), "JWS signature is invalid: "},
        // A previous key that verifies the signature gives its own refusal (expiry), not the signature's.
        {"expired, previous key", Signed(OLD, "", NOW - 10), "rejected due to invalid claims"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = Refusal(keys, c.token);
        if (c.refusal.empty())
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
    // Without previous keys, a previous key's token is refused.
    EXPECT_NE(Refusal(TJwtKeySet(CURRENT, {}), Signed(OLD)), "");
}

} // namespace
