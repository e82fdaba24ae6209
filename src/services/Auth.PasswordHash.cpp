#include "services/Auth.PasswordHash.h"

#include <argon2.h>
#include <locale.h>
#include <openssl/crypto.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <semaphore>
#include <thread>

#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"

namespace {

constexpr std::string_view RECORD_PREFIX = "$argon2id$";

std::atomic<uint64_t> verifications{0};
std::atomic<uint64_t> dummyVerifications{0};
std::atomic<uint64_t> inProgress{0};
std::atomic<uint64_t> peakInProgress{0};

unsigned WorkLimit() {
    static const unsigned limit = std::max(2u, std::thread::hardware_concurrency());
    return limit;
}

// Every Argon2id computation takes PASSWORD_HASH_MEMORY_KIB of memory while it runs, and logins need
// no token, so a burst of them must not run all at once: at most WorkLimit() run, the others wait
// here for a slot. The work is CPU-bound, so more than one per hardware thread would gain nothing.
// The slot is the only thing held during the computation.
class TArgon2Slot {
public:
    TArgon2Slot() {
        Slots().acquire();
        const uint64_t now = inProgress.fetch_add(1, std::memory_order_relaxed) + 1;
        uint64_t peak = peakInProgress.load(std::memory_order_relaxed);
        while (peak < now && !peakInProgress.compare_exchange_weak(peak, now, std::memory_order_relaxed))
            ; // peak now holds the value another thread stored; try again while ours is higher
    }
    ~TArgon2Slot() {
        inProgress.fetch_sub(1, std::memory_order_relaxed);
        Slots().release();
    }
    TArgon2Slot(const TArgon2Slot&) = delete;
    TArgon2Slot& operator=(const TArgon2Slot&) = delete;

private:
    static std::counting_semaphore<>& Slots() {
        static std::counting_semaphore<> slots(WorkLimit());
        return slots;
    }
};

bool VerifyRecord(const std::string& record, const std::string& upperHash) {
    verifications.fetch_add(1, std::memory_order_relaxed);
    const TArgon2Slot slot;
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
    const TArgon2Slot slot;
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
    return {verifications.load(), dummyVerifications.load(), peakInProgress.load()};
}

unsigned PasswordHashWorkLimit() {
    return WorkLimit();
}
