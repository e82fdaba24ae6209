/*
 * Limits attempts per name and per client address with two sliding windows. A window keeps entries
 * in a list, with the next candidate for eviction at the back, and a map from key to list node. An
 * entry holds one counter per second, which Advance must bring up to date before the total is
 * read. The window functions take no lock: TLoginThrottle holds FLock around them. Begin counts an
 * attempt, MoveTo may recount it under the stored name, and Failed, Succeeded or the destructor
 * closes it, waking those who wait on FSettled.
 */
#include "services/Auth.LoginThrottle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "common/Common.Logging.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"
#include "services/Auth.NameFold.h"

namespace {

// The bytes of a name's digest kept as its key: collisions are out of reach at this length.
constexpr size_t NAME_KEY_BYTES = 16;
// How many keys from the least recently counted end a full table looks at for one to forget.
constexpr int EVICTION_SCAN = 64;

// The counters form a ring: second 125 uses slot 5, as do 65 and 185, so a slot must be zeroed
// before a new second takes it over.
size_t Slot(long long second) {
    return static_cast<size_t>(second % TFailureWindow::WINDOW_SECONDS);
}

} // namespace

long long TFailureWindow::WholeSeconds(TClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Zeroes the slots of the seconds entered since the last update. From 100 to 103 it clears slots
// 41 to 43, which held seconds 41 to 43, now out of the window. A second that is not newer changes
// nothing.
void TFailureWindow::Advance(TEntry& entry, long long second) {
    if (second <= entry.Second) return;
    if (second - entry.Second >= WINDOW_SECONDS)
        entry.Counts.fill(0);
    else
        for (long long s = entry.Second + 1; s <= second; ++s)
            entry.Counts[Slot(s)] = 0;
    entry.Second = second;
}

long long TFailureWindow::Total(const TEntry& entry) {
    long long total = 0;
    for (auto count : entry.Counts)
        total += count;
    return total;
}

TFailureWindow::TVerdict TFailureWindow::Check(const std::string& key, int limit, TClock::time_point now,
                                               bool mayWait) {
    if (limit <= 0) return {};
    const auto found = FMap.find(key);
    if (found == FMap.end()) return {};
    TEntry& entry = *found->second;
    const long long second = WholeSeconds(now);
    Advance(entry, second);
    const long long total = Total(entry);
    if (total < limit) {
        entry.Refused = false;
        return {};
    }
    // The attempt may go ahead once enough of the oldest attempts have left the window.
    long long toLeave = total - limit + 1;
    // Walks from the oldest second until enough attempts would be gone. With limit 3, now 130, one
    // attempt at 100 and two at 110, toLeave is 1 and the walk stops at 100: 100 + 60 - 130 = 30
    // seconds.
    long long oldest = second - WINDOW_SECONDS + 1;
    for (; oldest <= second; ++oldest) {
        toLeave -= entry.Counts[Slot(oldest)];
        if (toLeave <= 0) break;
    }
    TVerdict verdict;
    verdict.RetryAfterSeconds = static_cast<int>(std::max<long long>(1, oldest + WINDOW_SECONDS - second));
    // With limit 10, 10 counted and 3 of them unsettled, only 7 are certain. Returning before
    // Refused is set keeps the first real refusal for the log.
    if (mayWait && total - entry.Unsettled < limit) {
        verdict.Unsettled = true;
        return verdict;
    }
    verdict.FirstRefusal = !entry.Refused;
    entry.Refused = true;
    return verdict;
}

// Takes candidates from the back of the list and judges each by the caller's limit. The scan cap
// bounds the work done for one new key, so false does not prove that every entry is throttled.
bool TFailureWindow::Evict(int limit, long long second) {
    for (int looked = 0; looked < EVICTION_SCAN && !FEntries.empty(); ++looked) {
        auto last = std::prev(FEntries.end());
        Advance(*last, second);
        if (Total(*last) < limit) {
            // The map's key is a view of the entry's Key, so the map node must go before the list
            // node that owns the text.
            FMap.erase(last->Key);
            FEntries.erase(last);
            return true;
        }
        // Throttled: kept, and looked at again only after the others.
        FEntries.splice(FEntries.begin(), FEntries, last);
    }
    return false;
}

TFailureWindow::TVerdict TFailureWindow::Take(const std::string& key, int limit, TClock::time_point now,
                                              bool mayGrow, bool mayWait) {
    if (limit <= 0) return {};
    const TVerdict verdict = Check(key, limit, now, mayWait);
    if (verdict.RetryAfterSeconds > 0) return verdict;
    const long long second = WholeSeconds(now);
    auto found = FMap.find(key);
    if (found == FMap.end()) {
        // Eviction is tried before growth. With FMaxKeys at 10000, mayGrow still admits a new key
        // at 19999 and no longer at 20000.
        if (FMap.size() >= FMaxKeys && !Evict(limit, second) && !(mayGrow && FMap.size() < 2 * FMaxKeys))
            return {WINDOW_SECONDS, false};
        // A fresh generation tells this entry from an earlier one of the same key, so a late Undo
        // or Settle carrying the old number leaves it alone.
        FEntries.push_front(TEntry{key, second, {}, false, 0, FNextGeneration++});
        found = FMap.emplace(FEntries.front().Key, FEntries.begin()).first;
    } else {
        FEntries.splice(FEntries.begin(), FEntries, found->second);
    }
    TEntry& entry = *found->second;
    Advance(entry, second);
    auto& count = entry.Counts[Slot(second)];
    // Stops at 65535, since wrapping to 0 would empty the slot and let the key through again.
    if (count < UINT16_MAX) ++count;
    ++entry.Unsettled;
    TVerdict counted;
    counted.Generation = entry.Generation;
    return counted;
}

void TFailureWindow::Undo(const std::string& key, long long second, TClock::time_point now,
                          uint64_t generation) {
    const auto found = FMap.find(key);
    if (found == FMap.end() || (generation != 0 && found->second->Generation != generation)) return;
    TEntry& entry = *found->second;
    Advance(entry, WholeSeconds(now));
    if (entry.Unsettled > 0) --entry.Unsettled;
    // The slot may belong to a later second by now: an attempt from 100 undone at 165 would hit
    // slot 40, which then counts second 160.
    if (second > entry.Second || entry.Second - second >= WINDOW_SECONDS) return;
    auto& count = entry.Counts[Slot(second)];
    if (count > 0) --count;
    if (Total(entry) == 0) Clear(key);
}

void TFailureWindow::Settle(const std::string& key, uint64_t generation) {
    const auto found = FMap.find(key);
    if (found == FMap.end() || (generation != 0 && found->second->Generation != generation)) return;
    if (found->second->Unsettled > 0) --found->second->Unsettled;
}

int TFailureWindow::Count(const std::string& key, TClock::time_point now) {
    const auto found = FMap.find(key);
    if (found == FMap.end()) return 0;
    Advance(*found->second, WholeSeconds(now));
    return static_cast<int>(Total(*found->second));
}

void TFailureWindow::Clear(const std::string& key) {
    const auto found = FMap.find(key);
    if (found == FMap.end()) return;
    // Copied out because erasing the map node invalidates found.
    const auto entry = found->second;
    FMap.erase(found);
    FEntries.erase(entry);
}

// Hashes a random salt and the folded name with SHA-256 and keeps the first 16 of 32 bytes. The
// salt is drawn once per process, so keys match within a run only. Callers do this before taking
// FLock, to keep the hashing outside it.
std::string TLoginThrottle::NameKey(std::string_view name) const {
    static const std::string salt = RandomBytes(32);
    const std::string folded = FoldName(name);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || !EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) ||
        !EVP_DigestUpdate(context.get(), salt.data(), salt.size()) ||
        !EVP_DigestUpdate(context.get(), folded.data(), folded.size()) ||
        !EVP_DigestFinal_ex(context.get(), digest, &length))
        throw Exception("Unable to compute a digest");
    return std::string(reinterpret_cast<const char*>(digest), NAME_KEY_BYTES);
}

// Called after FLock is released, so that writing the log does not hold up other attempts.
void TLoginThrottle::LogRefusals(const TFailureWindow::TVerdict& byAddress,
                                 const TFailureWindow::TVerdict& byName, std::string_view name,
                                 const std::string& address) {
    if (byAddress.FirstRefusal) Logger().Log(2, FSubject + " from address " + address);
    if (byName.FirstRefusal) Logger().Log(2, FSubject + " for user \"" + EscapeControlChars(name) + "\"");
}

int TLoginThrottle::Check(std::string_view name, const std::string& address, const TLimits& limits,
                          TClock::time_point now) {
    const std::string key = NameKey(name);
    TFailureWindow::TVerdict byAddress, byName;
    // With a wait, a limit filled only by attempts in progress does not refuse here: Begin waits
    // for their verdicts.
    const bool mayWait = limits.SettleWait.count() > 0;
    {
        std::lock_guard lock(FLock);
        if (!address.empty()) byAddress = FAddresses.Check(address, limits.PerAddress, now, mayWait);
        byName = FNames.Check(key, limits.PerName, now, mayWait);
    }
    if (byAddress.Unsettled) byAddress = {};
    if (byName.Unsettled) byName = {};
    LogRefusals(byAddress, byName, name, address);
    return std::max(byAddress.RetryAfterSeconds, byName.RetryAfterSeconds);
}

TLoginThrottle::TAttempt TLoginThrottle::Begin(std::string_view name, const std::string& address,
                                               const TLimits& limits, TClock::time_point now) {
    TAttempt attempt(*this);
    attempt.FLimits = limits;
    attempt.FNameKey = NameKey(name);
    attempt.FAddress = address;
    TFailureWindow::TVerdict byAddress, byName;
    {
        std::unique_lock lock(FLock);
        // Fixed once, so repeated wake-ups cannot extend the wait. After it has passed, mayWait
        // turns false and Check gives a plain verdict, which ends the loop.
        const auto deadline = TClock::now() + limits.SettleWait;
        for (;;) {
            const bool mayWait = limits.SettleWait.count() > 0 && TClock::now() < deadline;
            byAddress = byName = {};
            if (!address.empty()) byAddress = FAddresses.Check(address, limits.PerAddress, now, mayWait);
            byName = FNames.Check(attempt.FNameKey, limits.PerName, now, mayWait);
            // Both keys are checked before either is counted, so a refusal by one leaves no count
            // under the other.
            if (byAddress.RetryAfterSeconds == 0 && byName.RetryAfterSeconds == 0) {
                // A full table takes a new name from an address with no attempts of its own in the
                // window; one that is already trying names fills no more of it.
                const bool quiet = address.empty() || FAddresses.Count(address, now) == 0;
                byName = FNames.Take(attempt.FNameKey, limits.PerName, now, quiet);
                attempt.FNameCounted = byName.RetryAfterSeconds == 0 && limits.PerName > 0;
                attempt.FNameGeneration = byName.Generation;
                if (byName.RetryAfterSeconds == 0 && !address.empty()) {
                    byAddress = FAddresses.Take(address, limits.PerAddress, now);
                    attempt.FAddressCounted = byAddress.RetryAfterSeconds == 0 && limits.PerAddress > 0;
                    attempt.FAddressGeneration = byAddress.Generation;
                    // The address was just found below its limit, so this refusal means a full
                    // address table; the name's count must not outlive it.
                    if (byAddress.RetryAfterSeconds > 0 && attempt.FNameCounted) {
                        FNames.Undo(attempt.FNameKey, TFailureWindow::WholeSeconds(now), now,
                                    attempt.FNameGeneration);
                        attempt.FNameCounted = false;
                    }
                }
            }
            if (!byAddress.Unsettled && !byName.Unsettled) break;
            // At the limit only through attempts still in progress: their verdicts decide.
            FSettled.wait_until(lock, deadline);
            // Attempts age during the wait, so the windows are read again at the current time, but
            // never at an earlier one than before.
            now = std::max(now, TClock::now());
        }
    }
    attempt.FSecond = TFailureWindow::WholeSeconds(now);
    LogRefusals(byAddress, byName, name, address);
    attempt.FRetryAfter = std::max(byAddress.RetryAfterSeconds, byName.RetryAfterSeconds);
    return attempt;
}

TLoginThrottle::TAttempt::TAttempt(TAttempt&& other) noexcept
    : FThrottle(other.FThrottle), FRetryAfter(other.FRetryAfter), FLimits(other.FLimits),
      FNameKey(std::move(other.FNameKey)), FAddress(std::move(other.FAddress)),
      FNameGeneration(other.FNameGeneration), FAddressGeneration(other.FAddressGeneration),
      FSecond(other.FSecond), FNameCounted(other.FNameCounted), FAddressCounted(other.FAddressCounted) {
    // Only the new object may take the counts back; otherwise the source's destructor would undo
    // them a second time.
    other.FNameCounted = other.FAddressCounted = false;
}

TLoginThrottle::TAttempt::~TAttempt() {
    TakeBack();
}

void TLoginThrottle::TAttempt::TakeBack() {
    if (!FNameCounted && !FAddressCounted) return;
    const auto now = TClock::now();
    {
        std::lock_guard lock(FThrottle->FLock);
        if (FNameCounted) FThrottle->FNames.Undo(FNameKey, FSecond, now, FNameGeneration);
        if (FAddressCounted) FThrottle->FAddresses.Undo(FAddress, FSecond, now, FAddressGeneration);
    }
    FThrottle->FSettled.notify_all();
    FNameCounted = FAddressCounted = false;
}

int TLoginThrottle::TAttempt::MoveTo(std::string_view storedName, TClock::time_point now) {
    std::string key = FThrottle->NameKey(storedName);
    if (key == FNameKey) return 0;
    TFailureWindow::TVerdict verdict;
    {
        std::unique_lock lock(FThrottle->FLock);
        const auto deadline = TClock::now() + FLimits.SettleWait;
        for (;;) {
            const bool mayWait = FLimits.SettleWait.count() > 0 && TClock::now() < deadline;
            // The old name's count stays until this is decided, so the attempt is not uncounted
            // while it waits. Growth is allowed here because the name comes from a database row,
            // not from whatever the client typed.
            verdict = FThrottle->FNames.Take(key, FLimits.PerName, now, true, mayWait);
            if (!verdict.Unsettled) break;
            FThrottle->FSettled.wait_until(lock, deadline);
            now = std::max(now, TClock::now());
        }
        if (FNameCounted) FThrottle->FNames.Undo(FNameKey, FSecond, now, FNameGeneration);
        FNameKey = std::move(key);
        FNameGeneration = verdict.Generation;
        FSecond = TFailureWindow::WholeSeconds(now);
        FNameCounted = verdict.RetryAfterSeconds == 0 && FLimits.PerName > 0;
    }
    // The old name may have one attempt fewer now, which can let a waiter through.
    FThrottle->FSettled.notify_all();
    FThrottle->LogRefusals({}, verdict, storedName, FAddress);
    if (verdict.RetryAfterSeconds > 0) TakeBack();
    return verdict.RetryAfterSeconds;
}

// Clearing the flags leaves the counts to the window, so the destructor takes nothing back.
// Waiters wake to fewer unsettled attempts and may now be refused outright.
void TLoginThrottle::TAttempt::Failed() {
    {
        std::lock_guard lock(FThrottle->FLock);
        if (FNameCounted) FThrottle->FNames.Settle(FNameKey, FNameGeneration);
        if (FAddressCounted) FThrottle->FAddresses.Settle(FAddress, FAddressGeneration);
    }
    FThrottle->FSettled.notify_all();
    FNameCounted = FAddressCounted = false;
}

// Clear drops the whole entry, including other attempts still in progress; their later Undo or
// Settle carries the old generation and does nothing to a new entry.
void TLoginThrottle::TAttempt::Succeeded() {
    {
        std::lock_guard lock(FThrottle->FLock);
        FThrottle->FNames.Clear(FNameKey);
    }
    FNameCounted = false;
    TakeBack();
    // TakeBack signals nothing when no address was counted, yet waiters on the cleared name must
    // still wake.
    FThrottle->FSettled.notify_all();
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
    static TLoginThrottle throttle;
    return throttle;
}

// Has tables of its own, so these calls use up none of the login attempts.
TLoginThrottle& TokenCallThrottle() {
    static TLoginThrottle throttle("Sign-out and refresh throttled: too many calls");
    return throttle;
}
