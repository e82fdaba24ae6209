/*
 * Exercises TJwtKeySet in both its forms: shared HS256 secrets, one current and some previous, and
 * staged asymmetric keys that take over from each other by time. Tokens come either from the set's
 * own Sign or from helpers that sign by hand, so that header, kid and key can disagree. Refusal
 * turns the result of Verify into text, which the tables compare with an expected message.
 * Verification times are offsets from NOW passed in as arguments, so expiry and retirement are
 * tested to the second without waiting.
 */
#include "platform/jwt/Jwt.KeySet.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Exception.h"

namespace {

// HS256 needs a key of at least 256 bits, so 32 characters is the shortest that verifies; OLDER is
// longer to show that keys in one set may differ in length.
const std::string CURRENT(32, 'c'), OLD(32, 'o'), OLDER(40, 'r'), STRANGER(32, 'x');
constexpr int64_t NOW = 1'800'000'000;
// Expires 60 seconds after NOW: good when verified at NOW, refused at NOW + 61.
const boost::json::object CLAIMS{{"jti", "j"}, {"exp", NOW + 60}};

// Signs without the set, so a test can pair a key with the kid of another. An empty kid leaves the
// member out of the header, which makes the set try its keys in turn.
std::string Signed(const std::string& key, const std::string& kid = "", int64_t exp = NOW + 60) {
    boost::json::object header = JwtHeader();
    if (!kid.empty()) header["kid"] = kid;
    return JwtSign(header, {{"jti", "j"}, {"exp", exp}}, key);
}

// Gives the refusal's message, or "" when the token verifies. Only EJwtInvalid is caught; another
// exception escapes and fails the test.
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
    // Comparing the serialized text fixes the order of the header's members as well as their
    // values.
    EXPECT_EQ(boost::json::serialize(header),
              R"({"typ":"JWT","alg":"HS256","kid":")" + TJwtKeySet::KeyId(CURRENT) + "\"}");
    // Verified with the bare key instead of the set, which proves that CURRENT made the signature
    // and not OLD.
    EXPECT_EQ(JwtVerify(token, CURRENT, NOW), CLAIMS);
    EXPECT_EQ(TJwtKeySet::KeyId(CURRENT).size(), 16u);
    EXPECT_NE(TJwtKeySet::KeyId(CURRENT), TJwtKeySet::KeyId(OLD));
    // The current key counts too: one current and one previous make 2.
    EXPECT_EQ(keys.Count(), 2u);
}

TEST(JwtKeySet, VerifiesWithTheKeyTheKidNamesOrTriesEveryKeyWithoutOne) {
    // OLDER comes last, so its token without a kid verifies only if the search goes on past two
    // keys that fail.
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
        // An empty expectation needs its own comparison: find("") succeeds in any text, so the
        // check below would accept a refusal where none is expected.
        if (c.refusal.empty())
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
    // Without previous keys, a previous key's token is refused.
    EXPECT_NE(Refusal(TJwtKeySet(CURRENT, {}), Signed(OLD)), "");
}

// Staged keys: A signs first, B is rotated in at ROTATED and signs from ROTATED + AHEAD; tokens
// live at most RETAIN seconds.
constexpr int64_t ROTATED = NOW + 100, AHEAD = 900, RETAIN = 3600;

// A and B stand before Set because members are initialized in declaration order and Set's
// initializer uses both. B is listed first on purpose: the expected states still give A's before
// B's, so the set's order must not depend on the order of the list.
struct TStaged {
    std::shared_ptr<const TJwtSigningKey> A = TJwtSigningKey::Generate(JWT_ALG_EDDSA);
    std::shared_ptr<const TJwtSigningKey> B = TJwtSigningKey::Generate(JWT_ALG_EDDSA);
    TJwtKeySet Set{{{B, ROTATED, ROTATED + AHEAD}, {A, NOW - 10, NOW - 10}}, RETAIN};
};

// Each name is followed by a space, the last one too, hence the trailing space in the expected
// texts.
std::string StateText(const TJwtKeySet& set, int64_t now) {
    std::string text;
    for (const auto& status : set.States(now))
        text += std::string(JwtKeyStateName(status.State)) + " ";
    return text;
}

std::string KidOf(const std::string& token) {
    const auto header = boost::json::parse(*Base64UrlDecode(token.substr(0, token.find('.'))));
    return std::string(header.at("kid").as_string());
}

TEST(JwtKeySet, StagedKeysMoveFromNextToCurrentToRetiringToGone) {
    TStaged keys;
    const TJwtKeySet& set = keys.Set;
    // B takes over at NOW + 100 + 900 = NOW + 1000, and A retires 3600 seconds later, at NOW +
    // 4600. The cases sit on each boundary and one second before it: at NOW + 4599 A is still
    // published, at NOW + 4600 it is not.
    struct Case {
        int64_t at;
        std::string states; // A's, then B's
        std::shared_ptr<const TJwtSigningKey> signer;
        size_t published;
    } cases[] = {
        {NOW, "current next ", keys.A, 2},
        {ROTATED + AHEAD - 1, "current next ", keys.A, 2},
        {ROTATED + AHEAD, "retiring current ", keys.B, 2},
        {ROTATED + AHEAD + RETAIN - 1, "retiring current ", keys.B, 2},
        {ROTATED + AHEAD + RETAIN, "retired current ", keys.B, 1},
    };
    const std::string byA = set.Sign(CLAIMS, NOW);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(StateText(set, c.at), c.states);
        const std::string token = set.Sign({{"exp", c.at + 60}}, c.at);
        EXPECT_EQ(KidOf(token), c.signer->Kid());
        // A retired key still appears in States but no longer in Count or Jwks, so the last case
        // has two states and one published key.
        EXPECT_EQ(set.Count(c.at), c.published);
        EXPECT_EQ(set.Jwks(c.at).at("keys").as_array().size(), c.published);
        EXPECT_EQ(set.Jwks(c.at).at("keys").as_array().back().as_object().at("kid").as_string(),
                  keys.B->Kid()); // the next key is published at once
    }
    // The current key at NOW is A, and its retirement is counted from B's takeover, not from A's
    // own start.
    EXPECT_EQ(set.CurrentRetiresAt(NOW), ROTATED + AHEAD + RETAIN);
    // A's tokens verify until A retires, however they were cached.
    EXPECT_NO_THROW(set.Verify(set.Sign({{"exp", NOW + 2 * RETAIN}}, NOW), ROTATED + AHEAD + RETAIN - 1));
    // Its expiry, NOW + 7200, lies beyond A's retirement at NOW + 4600, so the refusal below can
    // come only from the retired key and not from the claims.
    const std::string longLived = set.Sign({{"exp", NOW + 2 * RETAIN}}, NOW);
    EXPECT_NO_THROW(set.Verify(longLived, NOW));
    // Cached now; past A's retirement the cache answers no more.
    try {
        set.Verify(longLived, ROTATED + AHEAD + RETAIN);
        // Without this line, a Verify that does not throw would let the test pass.
        ADD_FAILURE() << "a retired key's token verified";
    } catch (const EJwtInvalid& e) {
        // The message is the one for a bad signature, ending in the token's signature part: a
        // retired key is treated like an unknown one.
        EXPECT_EQ(e.Message(), "JWS signature is invalid: " + longLived.substr(longLived.rfind('.') + 1));
    }
    // Retirement follows the time passed in, so A's token is good at NOW again although a later
    // time was refused just before.
    EXPECT_NO_THROW(set.Verify(byA, NOW));
}

TEST(JwtKeySet, StagedKeysRefuseWhatTheirKeysDidNotSign) {
    TStaged keys;
    const TJwtKeySet set({{keys.A, NOW, NOW}}, RETAIN);
    const TJwtKeySet es({{TJwtSigningKey::Generate(JWT_ALG_ES256), NOW, NOW}}, RETAIN);
    const TJwtKeySet hs(CURRENT, {});
    // An EdDSA key retiring beside a current ES256 one: both algorithms verify.
    const TJwtKeySet mixed(
        {{keys.A, NOW - 20, NOW - 20}, {TJwtSigningKey::Generate(JWT_ALG_ES256), NOW - 10, NOW - 10}},
        RETAIN);
    const auto stranger = TJwtSigningKey::Generate(JWT_ALG_EDDSA);
    // Signs whatever header it is given, so the alg or kid may contradict the key that really
    // signs.
    auto signedBy = [](const TJwtSigningKey& key, const boost::json::object& header) {
        std::string input = JwtSigningInput(header, CLAIMS);
        return input + "." + Base64UrlEncode(key.Sign(input));
    };
    const std::string good = set.Sign(CLAIMS, NOW);
    // One character well inside the signature changed: the last ones of a base64url text may carry
    // padding bits only, so changing them can leave the signature's bytes as they were.
    std::string altered = good;
    char& inside = altered[altered.size() - 10];
    // Swapping between two letters guarantees a change, whatever character stood there. A 64-byte
    // signature takes 86 characters, so the tenth from the end lies inside it.
    inside = inside == 'A' ? 'B' : 'A';
    // Cases point to the sets, so they share one cache per set, which is examined after the loop.
    // With a single EdDSA key, an ES256 header already fails the list of expected algorithms; in
    // the mixed set both are expected, so only the comparison with the key named by the kid can
    // catch it.
    struct Case {
        std::string name;
        const TJwtKeySet* keys;
        std::string token;
        std::string refusal; // "" : verified
    } cases[] = {
        {"our key", &set, good, ""},
        {"our key, no kid", &set, signedBy(*keys.A, {{"alg", "EdDSA"}}), ""},
        {"ES256 key", &es, es.Sign(CLAIMS, NOW), ""},
        {"a key not in the set", &set, signedBy(*stranger, {{"alg", "EdDSA"}, {"kid", stranger->Kid()}}),
         "JWS signature is invalid: "},
        {"a crit header", &set,
         signedBy(*keys.A, {{"alg", "EdDSA"}, {"kid", keys.A->Kid()}, {"crit", boost::json::array{"exp"}}}),
         "JWS signature is invalid: "},
        {"a key not in the set, no kid", &set, signedBy(*stranger, {{"alg", "EdDSA"}}),
         "JWS signature is invalid: "},
        {"alg other than the key's", &set, signedBy(*keys.A, {{"alg", "ES256"}, {"kid", keys.A->Kid()}}),
         "JWS algorithm [ES256] is not listed among those expected"},
        {"alg other than that of the key its kid names", &mixed,
         signedBy(*keys.A, {{"alg", "ES256"}, {"kid", keys.A->Kid()}}),
         "JWS algorithm [ES256] is not that of key [" + keys.A->Kid() + "] (EdDSA)"},
        {"alg none", &set, JwtSigningInput({{"alg", "none"}}, CLAIMS) + ".",
         "Signing algorithm (none) is not supported."},
        {"HS256 token on an EdDSA server", &set, hs.Sign(CLAIMS),
         "JWS algorithm [HS256] is not listed among those expected"},
        {"EdDSA token on an HS256 server", &hs, good,
         "JWS algorithm [EdDSA] is not listed among those expected"},
        {"ES256 token on an HS256 server", &hs, es.Sign(CLAIMS, NOW), "Key is not ECDSA key in PEM format"},
        {"signature altered", &set, altered, "JWS signature is invalid: "},
        {"expired", &set, set.Sign({{"exp", NOW - 1}}, NOW), "rejected due to invalid claims"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = Refusal(*c.keys, c.token);
        if (c.refusal.empty())
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
    // Every verified token was checked once, then answered from the cache with its claims checked
    // anew.
    const uint64_t hits = set.CacheHits();
    // The table has already verified this token, so this call must be a cache hit and raise the
    // count by exactly one.
    EXPECT_EQ(set.Verify(good, NOW), CLAIMS);
    EXPECT_EQ(set.CacheHits(), hits + 1);
    // The token is cached but expired at NOW + 60: a hit must not skip the claim checks.
    EXPECT_THROW(set.Verify(good, NOW + 61), EJwtInvalid);
    // A staged set needs at least one key; an empty list is refused at construction.
    EXPECT_THROW(TJwtKeySet({}, RETAIN), Exception);
}

} // namespace
