/*
 * Makes the secrets and recovery codes of a second factor and checks what a user enters against
 * them. A secret is sealed under the current key with the user id as associated data, so opening
 * it takes the same id. New and entered recovery codes pass through one digest function, so the
 * two compare equal. The check expects a secret already opened by its caller and leaves it to the
 * database calls whether a match still counts.
 */
#include "services/Auth.SecondFactor.h"

#include <chrono>

#include "platform/os/Os.Digest.h"
#include "platform/os/Os.Random.h"
#include "services/Auth.Totp.h"

namespace {

// 32 characters, so the low five bits of a random byte pick each with equal chance: byte 91 gives
// 91 & 31 = 27, which is '3'.
constexpr char RECOVERY_ALPHABET[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t RECOVERY_LENGTH = 10;

// Part of what the seal authenticates: with a changed text, secrets already stored no longer open.
std::string AssociatedData(long long userId) {
    return "user_totp:" + std::to_string(userId);
}

} // namespace

int64_t UnixNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string NewTotpSecret() {
    return RandomBytes(TOTP_SECRET_BYTES);
}

std::string SealTotpSecret(const TSealKeys& keys, long long userId, std::string_view secret) {
    return Seal(keys.Current, secret, AssociatedData(userId));
}

std::optional<std::string> OpenTotpSecret(const TSealKeys& keys, long long userId, std::string_view sealed) {
    return Unseal(keys, sealed, AssociatedData(userId));
}

std::vector<std::string> NewRecoveryCodes() {
    std::vector<std::string> codes;
    for (int i = 0; i < RECOVERY_CODES; ++i) {
        const std::string bytes = RandomBytes(RECOVERY_LENGTH);
        std::string code;
        for (size_t j = 0; j < RECOVERY_LENGTH; ++j) {
            if (j == RECOVERY_LENGTH / 2) code += '-';
            code += RECOVERY_ALPHABET[static_cast<unsigned char>(bytes[j]) & 31];
        }
        codes.push_back(std::move(code));
    }
    return codes;
}

std::string RecoveryCodeDigest(std::string_view code) {
    std::string plain;
    for (char c : code) {
        if (c == '-' || c == ' ') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return "";
        plain += c;
    }
    if (plain.size() != RECOVERY_LENGTH) return "";
    return Sha256Hex("recovery:" + plain);
}

std::vector<std::string> RecoveryCodeDigests(const std::vector<std::string>& codes) {
    std::vector<std::string> digests;
    digests.reserve(codes.size());
    for (const auto& code : codes)
        digests.push_back(RecoveryCodeDigest(code));
    return digests;
}

TFactorCheck CheckSecondFactor(TDbConnection& connection, long long userId, const TTotpRow& row,
                               std::string_view secret, std::string_view code, int64_t unixSeconds) {
    // The length alone picks the branch. A recovery code needs ten letters and digits, so it is
    // never taken for a six-digit code.
    if (code.size() == TOTP_DIGITS) {
        const auto step = MatchingTotpStep(secret, code, unixSeconds, row.LastStep);
        // A match is not enough: the step must also be claimed in the database, since two requests
        // may hold the same LastStep.
        return step && ClaimTotpStep(connection, userId, *step) ? TFactorCheck::Code : TFactorCheck::Refused;
    }
    const std::string digest = RecoveryCodeDigest(code);
    return !digest.empty() && UseRecoveryCode(connection, userId, digest) ? TFactorCheck::RecoveryCode
                                                                          : TFactorCheck::Refused;
}
