#include "services/Auth.PasswordHash.h"

#include <argon2.h>
#include <locale.h>
#include <openssl/crypto.h>
#include <wctype.h>

#include <atomic>

#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"

namespace {

constexpr std::string_view RECORD_PREFIX = "$argon2id$";

std::atomic<uint64_t> verifications{0};
std::atomic<uint64_t> dummyVerifications{0};

bool VerifyRecord(const std::string& record, const std::string& upperHash) {
    verifications.fetch_add(1, std::memory_order_relaxed);
    return argon2id_verify(record.c_str(), upperHash.data(), upperHash.size()) == ARGON2_OK;
}

} // namespace

std::string UpperCaseText(std::string_view s) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!utf8 || !IsValidUtf8(s)) return UpperCase(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t c = *DecodeUtf8(s, i); // the text was checked above
        AppendUtf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8)));
    }
    return out;
}

bool IsPasswordRecord(std::string_view stored) {
    return stored.starts_with(RECORD_PREFIX);
}

std::string MakePasswordRecord(std::string_view clientHash) {
    const std::string upper = UpperCaseText(clientHash);
    const std::string salt = RandomBytes(PASSWORD_HASH_SALT_BYTES);
    std::string record(argon2_encodedlen(PASSWORD_HASH_PASSES, PASSWORD_HASH_MEMORY_KIB, PASSWORD_HASH_LANES,
                                         PASSWORD_HASH_SALT_BYTES, PASSWORD_HASH_BYTES, Argon2_id),
                       '\0');
    const int result = argon2id_hash_encoded(PASSWORD_HASH_PASSES, PASSWORD_HASH_MEMORY_KIB,
                                             PASSWORD_HASH_LANES, upper.data(), upper.size(), salt.data(),
                                             salt.size(), PASSWORD_HASH_BYTES, record.data(), record.size());
    if (result != ARGON2_OK)
        throw Exception(std::string("Unable to make a password hash: ") + argon2_error_message(result));
    record.resize(record.find('\0'));
    return record;
}

bool MatchesStoredPassword(std::string_view clientHash, std::string_view stored) {
    const std::string sent = UpperCaseText(clientHash);
    if (IsPasswordRecord(stored)) return VerifyRecord(std::string(stored), sent);
    const std::string kept = UpperCaseText(stored);
    return sent.size() == kept.size() && CRYPTO_memcmp(sent.data(), kept.data(), sent.size()) == 0;
}

void VerifyAgainstDummyRecord(std::string_view clientHash) {
    // Made once, of a secret nobody knows; 32 random bytes in hexadecimal, like a client's hash.
    static const std::string dummy = [] {
        static const char* hex = "0123456789ABCDEF";
        std::string secret;
        for (unsigned char b : RandomBytes(32))
            secret += {hex[b >> 4], hex[b & 15]};
        return MakePasswordRecord(secret);
    }();
    dummyVerifications.fetch_add(1, std::memory_order_relaxed);
    VerifyRecord(dummy, UpperCaseText(clientHash));
}

TPasswordVerifications PasswordVerifications() {
    return {verifications.load(), dummyVerifications.load()};
}
