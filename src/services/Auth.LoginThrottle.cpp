/*
 * Counts failed logins per user name and per address over a sliding window and tells how long a
 * caller must wait. TFailureWindow keeps one ring of per-second counters for each key, in a list
 * ordered by latest failure with a map as index. TLoginThrottle holds two such windows under one
 * lock. Check records nothing, so the caller must report the outcome through RecordFailure or
 * RecordSuccess.
 */
#include "services/Auth.LoginThrottle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "common/Common.Logging.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"
#include "services/Auth.PasswordHash.h"

namespace {

// The bytes of a name's digest kept as its key: collisions are out of reach at this length.
constexpr size_t NAME_KEY_BYTES = 16;

long long WholeSeconds(TFailureWindow::TClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Seconds that lie WINDOW_SECONDS apart share a slot, so Advance must clear a slot before it is
// used for a new second.
size_t Slot(long long second) {
    return static_cast<size_t>(second % TFailureWindow::WINDOW_SECONDS);
}

} // namespace

// Moves the ring forward and clears the slots of the seconds passed: from 100 to 103 it clears
// those of 101, 102 and 103. A gap of a whole window or more clears everything. An earlier time
// changes nothing.
void TFailureWindow::Advance(TEntry& entry, long long second) {
    if (second <= entry.Second) return;
    if (second - entry.Second >= WINDOW_SECONDS)
        entry.Counts.fill(0);
    else
        for (long long s = entry.Second + 1; s <= second; ++s)
            entry.Counts[Slot(s)] = 0;
    entry.Second = second;
}

TFailureWindow::TVerdict TFailureWindow::Check(const std::string& key, int limit, TClock::time_point now) {
    // A limit of zero or less turns this check off.
    if (limit <= 0) return {};
    const auto found = FMap.find(key);
    if (found == FMap.end()) return {};
    TEntry& entry = *found->second;
    const long long second = WholeSeconds(now);
    Advance(entry, second);
    long long total = 0;
    for (auto count : entry.Counts)
        total += count;
    if (total < limit) {
        entry.Refused = false;
        return {};
    }
    // The attempt may go ahead once enough of the oldest failures have left the window.
    long long toLeave = total - limit + 1;
    long long oldest = second - WINDOW_SECONDS + 1;
    for (; oldest <= second; ++oldest) {
        toLeave -= entry.Counts[Slot(oldest)];
        if (toLeave <= 0) break;
    }
    TVerdict verdict;
    verdict.RetryAfterSeconds = static_cast<int>(std::max<long long>(1, oldest + WINDOW_SECONDS - second));
    // True only for the first refusal in a row, which keeps repeated attempts from filling the
    // log; falling below the limit rearms it.
    verdict.FirstRefusal = !entry.Refused;
    entry.Refused = true;
    return verdict;
}

void TFailureWindow::RecordFailure(const std::string& key, TClock::time_point now) {
    const long long second = WholeSeconds(now);
    auto found = FMap.find(key);
    if (found == FMap.end()) {
        // At capacity the key whose latest failure is the oldest makes room. The map entry goes
        // first because its key is read from the list entry.
        if (FMap.size() >= FMaxKeys && !FEntries.empty()) {
            FMap.erase(FEntries.back().Key);
            FEntries.pop_back();
        }
        FEntries.push_front(TEntry{key, second, {}, false});
        found = FMap.emplace(FEntries.front().Key, FEntries.begin()).first;
    } else {
        // Splicing moves the node without copying it, so the iterator stored in the map stays
        // valid.
        FEntries.splice(FEntries.begin(), FEntries, found->second);
    }
    TEntry& entry = *found->second;
    Advance(entry, second);
    auto& count = entry.Counts[Slot(second)];
    // Stops at the counter's maximum; wrapping to 0 would forget the failures.
    if (count < UINT16_MAX) ++count;
}

void TFailureWindow::Clear(const std::string& key) {
    const auto found = FMap.find(key);
    if (found == FMap.end()) return;
    // Copied out before the erase, which invalidates found.
    const auto entry = found->second;
    FMap.erase(found);
    FEntries.erase(entry);
}

// Upper-casing and dropping trailing spaces make "Admin" and "ADMIN  " share one count. The salt
// is drawn once per process, so keys cannot be compared between runs. Whatever the length of the
// name, its key takes 16 bytes.
std::string TLoginThrottle::NameKey(std::string_view name) const {
    static const std::string salt = RandomBytes(32);
    std::string upper = UpperCaseText(name);
    while (!upper.empty() && upper.back() == ' ')
        upper.pop_back();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || !EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) ||
        !EVP_DigestUpdate(context.get(), salt.data(), salt.size()) ||
        !EVP_DigestUpdate(context.get(), upper.data(), upper.size()) ||
        !EVP_DigestFinal_ex(context.get(), digest, &length))
        throw Exception("Unable to compute a digest");
    return std::string(reinterpret_cast<const char*>(digest), NAME_KEY_BYTES);
}

int TLoginThrottle::Check(std::string_view name, const std::string& address, const TLimits& limits,
                          TFailureWindow::TClock::time_point now) {
    // The digest is computed before the lock is taken and the log lines are written after it is
    // released, so neither holds up other logins.
    const std::string key = NameKey(name);
    TFailureWindow::TVerdict byAddress, byName;
    {
        std::lock_guard lock(FLock);
        if (!address.empty()) byAddress = FAddresses.Check(address, limits.PerAddress, now);
        byName = FNames.Check(key, limits.PerName, now);
    }
    if (byAddress.FirstRefusal)
        Logger().Log(2, "Login throttled: too many failed logins from address " + address);
    if (byName.FirstRefusal)
        Logger().Log(2,
                     "Login throttled: too many failed logins for user \"" + EscapeControlChars(name) + "\"");
    // Both limits must allow the attempt, so the longer wait counts.
    return std::max(byAddress.RetryAfterSeconds, byName.RetryAfterSeconds);
}

void TLoginThrottle::RecordFailure(std::string_view name, const std::string& address,
                                   TFailureWindow::TClock::time_point now) {
    const std::string key = NameKey(name);
    std::lock_guard lock(FLock);
    if (!address.empty()) FAddresses.RecordFailure(address, now);
    FNames.RecordFailure(key, now);
}

// Only the name's failures are forgotten; those of the address stay until they leave the window.
void TLoginThrottle::RecordSuccess(std::string_view name) {
    const std::string key = NameKey(name);
    std::lock_guard lock(FLock);
    FNames.Clear(key);
}

size_t TLoginThrottle::NameKeys() {
    std::lock_guard lock(FLock);
    return FNames.Size();
}

size_t TLoginThrottle::AddressKeys() {
    std::lock_guard lock(FLock);
    return FAddresses.Size();
}

TLoginThrottle& LoginThrottle() {
    // Created at the first call and shared by all callers; C++ guarantees a single initialisation
    // even when threads race here.
    static TLoginThrottle throttle;
    return throttle;
}
