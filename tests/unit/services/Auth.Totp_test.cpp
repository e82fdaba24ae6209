/*
 * Tests the parts of a second login factor in isolation: time-based codes, the sealing of stored
 * secrets, recovery codes and the QR code for an authenticator app. Published values pin the code
 * generator first, and the drift test then uses that generator to make its own inputs. No state
 * passes between the tests, so their order does not matter.
 */
#include "services/Auth.Totp.h"

#include <gtest/gtest.h>

#include "services/Auth.QrCode.h"
#include "services/Auth.SecondFactor.h"
#include "services/Auth.SecretSeal.h"

namespace {

// The SHA-1 seed of RFC 6238, Appendix B.
const std::string RFC_SECRET = "12345678901234567890";

TEST(Totp, MatchesTheSha1RowsOfRfc6238AppendixB) {
    // The appendix gives 8 digits; a 6-digit code is its last six.
    const struct {
        int64_t time;
        const char* code8;
    } rows[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
                {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.time);
        // Compared as text, so a leading zero must survive: "07081804" gives "081804". Time 59
        // lies in step 1 of 30 seconds, and the last row's time needs more than 32 bits.
        EXPECT_EQ(TotpCode(RFC_SECRET, TotpStep(row.time)), std::string(row.code8).substr(2));
    }
}

TEST(Totp, AcceptsOneStepOfDriftEachWayAndNoStepTwice) {
    const int64_t now = 1111111111;
    // 1111111111 / 30 gives step 37037037, which began just one second before now.
    const int64_t step = TotpStep(now);
    const struct {
        const char* what;
        int64_t codeStep;
        // This step and those before it count as spent, even inside the drift window.
        int64_t lastStep;
        std::optional<int64_t> found;
    } cases[] = {
        {"current step", step, 0, step},
        {"one step behind", step - 1, 0, step - 1},
        {"one step ahead", step + 1, 0, step + 1},
        {"two steps behind", step - 2, 0, std::nullopt},
        {"two steps ahead", step + 2, 0, std::nullopt},
        {"the step accepted last", step, step, std::nullopt},
        {"a step before the last accepted", step - 1, step, std::nullopt},
        {"a later step than the last accepted", step + 1, step, step + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MatchingTotpStep(RFC_SECRET, TotpCode(RFC_SECRET, c.codeStep), now, c.lastStep), c.found);
    }
    // The right code for now is "050471", so the last two entries each differ from it in one
    // character. Read as a number, " 50471" would have the same value, so the characters
    // themselves must be checked.
    for (const char* bad : {"", "12345", "1234567", "05047a", " 50471"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MatchingTotpStep(RFC_SECRET, bad, now, 0), std::nullopt);
    }
}

TEST(Totp, Base32RoundTripsAndTheUriNamesEverythingAnAppNeeds) {
    EXPECT_EQ(Base32Encode("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    // Lower case and grouping spaces are accepted, as when a person copies the secret by hand.
    EXPECT_EQ(Base32Decode("gezd gnbv gy3t qojq gezd gnbv gy3t qojq"), RFC_SECRET);
    // The Base32 alphabet is A-Z and 2-7, so the digit 1 rejects the whole text.
    EXPECT_EQ(Base32Decode("GEZ1"), std::nullopt);
    EXPECT_EQ(TotpUri("brenmoorDataServer", "ann lee@x", RFC_SECRET),
              "otpauth://totp/brenmoorDataServer:ann%20lee%40x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
              "&issuer=brenmoorDataServer&algorithm=SHA1&digits=6&period=30");
}

TEST(SecretSeal, OpensOnlyWithAKeyItNamesAndOnlyForItsOwnRow) {
    const std::string key(32, 'k'), other(32, 'o');
    const std::string sealed = Seal(key, "the secret", "user_totp:7");
    EXPECT_EQ(sealed.find("the secret"), std::string::npos);
    EXPECT_NE(Seal(key, "the secret", "user_totp:7"), sealed); // a fresh nonce each time
    // The first key is the current one, the list after it holds previous keys.
    EXPECT_EQ(Unseal({key, {}}, sealed, "user_totp:7"), "the secret");
    EXPECT_EQ(Unseal({other, {key}}, sealed, "user_totp:7"), "the secret"); // a previous key still opens
    EXPECT_EQ(Unseal({other, {}}, sealed, "user_totp:7"), std::nullopt);
    EXPECT_EQ(Unseal({key, {}}, sealed, "user_totp:8"), std::nullopt); // copied to another row
    std::string changed = sealed;
    // The choice between two letters guarantees a real change, even where an 'A' already stands.
    changed[changed.size() - 3] = changed[changed.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Unseal({key, {}}, changed, "user_totp:7"), std::nullopt);
    EXPECT_EQ(SealedKeyId(sealed), SealKeyId(key));
    EXPECT_EQ(ParseSealKey(SealKeyText(key)), key);
    EXPECT_EQ(ParseSealKey("c2hvcnQ"), std::nullopt); // "short"
}

TEST(SecondFactor, RecoveryCodesAreTenDistinctAndReadAsTyped) {
    const auto codes = NewRecoveryCodes();
    ASSERT_EQ(codes.size(), 10u);
    for (const auto& code : codes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(code.size(), 11u);
        EXPECT_EQ(code[5], '-');
        // A space replaces the dash and the letters become upper case, yet the digest must stay
        // the same.
        std::string typed = code.substr(0, 5) + " " + code.substr(6);
        for (auto& c : typed)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(RecoveryCodeDigest(typed), RecoveryCodeDigest(code));
        EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 1);
    }
    // Nine characters besides the dash, one short; the next case has all ten and fails on its last
    // character alone.
    EXPECT_EQ(RecoveryCodeDigest("abcde-fgh2"), "");
    EXPECT_EQ(RecoveryCodeDigest("abcde-fgh21"), ""); // 1 is no letter of the alphabet
}

TEST(QrCode, DrawsTheUriAsModulesInBothForms) {
    const TQrCode code = EncodeQrCode("otpauth://totp/x:y?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    ASSERT_GE(code.Size, 21);
    // The smallest QR code is 21 modules wide and each larger version adds 4, so 33 passes: 33 -
    // 21 = 12.
    EXPECT_EQ((code.Size - 21) % 4, 0);
    EXPECT_TRUE(code.At(0, 0) && code.At(6, 6) && !code.At(7, 7)); // a finder pattern's corners
    const std::string svg = QrCodeSvg(code);
    EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    // The extra 8 leaves a quiet margin of four modules on each side.
    EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(code.Size + 8)), std::string::npos);
    const std::string text = QrCodeText(code);
    // One text line covers two module rows, rounded up: size 33 gives (33 + 4 + 1) / 2 = 19 lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), (code.Size + 4 + 1) / 2);
}

} // namespace
