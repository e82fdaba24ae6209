#include "platform/jwt/Jwt.SigningKey.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Exception.h"

namespace {

// RFC 8037 A.1-A.4: the Ed25519 example key, its thumbprint and the signature of its example.
const boost::json::object RFC8037_PRIVATE{{"kty", "OKP"},
                                          {"crv", "Ed25519"},
                                          {"d", "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A"},
                                          {"x", "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}};
constexpr std::string_view RFC8037_THUMBPRINT = "kPrK_qmxVWaYVA9wwBF6Iuo3vVzz7TxHCTwXBygrS4k";
constexpr std::string_view RFC8037_INPUT = "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc";
constexpr std::string_view RFC8037_SIGNATURE =
    "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg";

TEST(JwkThumbprint, IsRfc7638sExample) {
    const boost::json::object rsa{
        {"kty", "RSA"},
        {"n",
         "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_"
         "BJECPebWKRXjBZ"
         "CiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8"
         "KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-"
         "G_"
         "xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw"},
        {"e", "AQAB"},
        {"alg", "RS256"},
        {"kid", "2011-04-29"}};
    EXPECT_EQ(JwkThumbprint(rsa), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
    EXPECT_THROW(JwkThumbprint({{"kty", "oct"}, {"k", "c2VjcmV0"}}), Exception);
}

TEST(JwtSigningKey, ReadsRfc8037sKeyAndPublishesOnlyItsPublicHalf) {
    const auto key = TJwtSigningKey::FromJwk(RFC8037_PRIVATE);
    EXPECT_EQ(key->Alg(), "EdDSA");
    EXPECT_EQ(key->Kid(), RFC8037_THUMBPRINT);
    EXPECT_EQ(boost::json::serialize(key->PublicJwk()),
              R"({"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",)"
              R"("use":"sig","alg":"EdDSA","kid":")" +
                  std::string(RFC8037_THUMBPRINT) + "\"}");
    // Ed25519 signatures are deterministic: the RFC's signature exactly.
    EXPECT_EQ(Base64UrlEncode(key->Sign(RFC8037_INPUT)), RFC8037_SIGNATURE);

    // The public JWK alone verifies it, signs nothing, and has no private half to write.
    const auto published = TJwtSigningKey::FromJwk(key->PublicJwk());
    EXPECT_FALSE(published->HasPrivate());
    EXPECT_TRUE(published->Verify(RFC8037_INPUT, *Base64UrlDecode(RFC8037_SIGNATURE)));
    EXPECT_FALSE(published->Verify(std::string(RFC8037_INPUT) + "x", *Base64UrlDecode(RFC8037_SIGNATURE)));
    EXPECT_THROW(published->Sign("x"), Exception);
    EXPECT_THROW(published->PrivatePem(), Exception);
}

TEST(JwtSigningKey, EachAlgorithmSignsVerifiesAndSurvivesItsPem) {
    for (std::string_view alg : {JWT_ALG_EDDSA, JWT_ALG_ES256}) {
        SCOPED_TRACE(alg);
        const auto key = TJwtSigningKey::Generate(alg);
        const std::string signature = key->Sign("header.claims");
        EXPECT_EQ(signature.size(), 64u);
        // A preamble before the PEM (the key folder's dates) is skipped.
        const auto again = TJwtSigningKey::FromPem("Published: 1\n" + key->PrivatePem());
        EXPECT_EQ(again->Kid(), key->Kid());
        EXPECT_TRUE(again->Verify("header.claims", signature));
        const auto published = TJwtSigningKey::FromJwk(key->PublicJwk());
        EXPECT_EQ(published->Kid(), key->Kid());
        EXPECT_TRUE(published->Verify("header.claims", signature));
        std::string forged = signature;
        forged[10] ^= 1;
        EXPECT_FALSE(published->Verify("header.claims", forged));
        EXPECT_FALSE(published->Verify("header.claims", signature.substr(1)));
        // The JWK names no private member.
        for (const char* member : {"d", "p", "q", "k"})
            EXPECT_FALSE(key->PublicJwk().contains(member)) << member;
    }
    EXPECT_THROW(TJwtSigningKey::Generate("HS256"), Exception);
    EXPECT_THROW(TJwtSigningKey::FromPem("not a key"), Exception);
    // A P-256 point off the curve is refused.
    auto jwk = TJwtSigningKey::Generate(JWT_ALG_ES256)->PublicJwk();
    jwk["y"] = jwk["x"];
    EXPECT_THROW(TJwtSigningKey::FromJwk(jwk), Exception);
}

// Each thread keeps its library contexts per key: reused, they still sign and check for the right
// key, through more keys than a thread keeps, for a key made where one just ended, and on another
// thread.
TEST(JwtSigningKey, KeptContextsStayWithTheirKey) {
    for (std::string_view alg : {JWT_ALG_EDDSA, JWT_ALG_ES256}) {
        SCOPED_TRACE(alg);
        std::vector<std::shared_ptr<const TJwtSigningKey>> keys;
        for (int i = 0; i < 9; ++i)
            keys.push_back(TJwtSigningKey::Generate(alg));
        for (int round = 0; round < 3; ++round)
            for (size_t i = 0; i < keys.size(); ++i) {
                const std::string input = "input " + std::to_string(round) + "." + std::to_string(i);
                const std::string signature = keys[i]->Sign(input);
                EXPECT_TRUE(keys[i]->Verify(input, signature)) << i;
                EXPECT_FALSE(keys[(i + 1) % keys.size()]->Verify(input, signature)) << i;
            }
        // A key made after another one ended (perhaps at its address) signs as itself.
        auto gone = TJwtSigningKey::Generate(alg);
        const std::string old = gone->Sign("x");
        gone.reset();
        const auto fresh = TJwtSigningKey::Generate(alg);
        EXPECT_FALSE(fresh->Verify("x", old));
        const std::string signature = fresh->Sign("x");
        EXPECT_TRUE(fresh->Verify("x", signature));
        bool checked = false;
        std::thread([&] {
            checked = fresh->Verify("x", signature) && !keys[0]->Verify("x", signature);
        }).join();
        EXPECT_TRUE(checked);
    }
    // The RFC's exact signature after the contexts were used for other keys.
    EXPECT_EQ(Base64UrlEncode(TJwtSigningKey::FromJwk(RFC8037_PRIVATE)->Sign(RFC8037_INPUT)),
              RFC8037_SIGNATURE);
}

} // namespace
