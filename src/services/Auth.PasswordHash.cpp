#include "services/Auth.PasswordHash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>
#include <cwctype>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Resources.h"
#include "platform/os/Os.Text.h"

namespace {

constexpr std::string_view RECORD_PREFIX = "$argon2id$";

std::atomic<uint64_t> verifications{0};
std::atomic<uint64_t> dummyVerifications{0};
std::atomic<uint64_t> inProgress{0};
std::atomic<uint64_t> peakInProgress{0};

// Every Argon2id computation runs in one of the process's hashing slots, which keep its memory
// between computations (Auth.HashSlots); their count follows from the memory budget.
struct TSlotSettings {
    uint64_t BudgetBytes = 0; // 0: the default of the memory the process may use
    std::chrono::milliseconds QueueWait{PASSWORD_HASH_QUEUE_MS_DEFAULT};
};

std::mutex settingsLock;
TSlotSettings slotSettings;

THashSlotPlan PlanOf(const TSlotSettings& settings) {
    const uint64_t budget =
        settings.BudgetBytes ? settings.BudgetBytes : DefaultHashBudgetBytes(UsableMemoryBytes());
    return PlanHashSlots(budget, size_t(PASSWORD_HASH_MEMORY_KIB) * 1024, UsableCpus().Count);
}

// Never destroyed: a worker may still hash while the process ends.
THashSlots& Slots() {
    static THashSlots* slots = [] {
        std::lock_guard lock(settingsLock);
        return new THashSlots(size_t(PASSWORD_HASH_MEMORY_KIB) * 1024, PlanOf(slotSettings),
                              slotSettings.QueueWait);
    }();
    return *slots;
}

// The slot's block of the computation running on this thread, which libargon2's allocation
// callbacks hand out (they take no argument of the caller's).
thread_local uint8_t* slotMemory = nullptr;

// The CPUs the process may run on, in order, as at its first hash.
const std::vector<int>& ProcessCpus() {
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set)) list.push_back(cpu);
        return list;
    }();
    return cpus;
}

// Keeps the calling thread on the CPU of its hashing slot while it computes (slot i on the i-th CPU
// of the process), and gives it back its CPUs after. A login's thread is woken by the thread that
// read the request, which the scheduler places next to its waker, so the hashes of many logins
// piled up on the few CPUs the network traffic ran on while others ran none of them; with a CPU per
// slot they spread like processes that hash without pause. Nothing changes when the thread's CPUs
// cannot be read or set.
class TSlotCpu {
public:
    explicit TSlotCpu(size_t slot) {
        const std::vector<int>& cpus = ProcessCpus();
        if (cpus.size() < 2 || ::sched_getaffinity(0, sizeof FBefore, &FBefore) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus[slot % cpus.size()], &one);
        FPinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~TSlotCpu() {
        if (FPinned) ::sched_setaffinity(0, sizeof FBefore, &FBefore);
    }
    TSlotCpu(const TSlotCpu&) = delete;
    TSlotCpu& operator=(const TSlotCpu&) = delete;

private:
    cpu_set_t FBefore;
    bool FPinned = false;
};

// One computation's place: a slot of Slots(), on its CPU, and its count in the figures.
class TArgon2Slot {
public:
    TArgon2Slot() : FLease(Slots().Acquire()), FCpu(FLease.Slot()) {
        slotMemory = FLease.Memory();
        const uint64_t now = inProgress.fetch_add(1, std::memory_order_relaxed) + 1;
        uint64_t peak = peakInProgress.load(std::memory_order_relaxed);
        while (peak < now && !peakInProgress.compare_exchange_weak(peak, now, std::memory_order_relaxed))
            ; // peak now holds the value another thread stored; try again while ours is higher
    }
    ~TArgon2Slot() {
        inProgress.fetch_sub(1, std::memory_order_relaxed);
        slotMemory = nullptr;
    }
    TArgon2Slot(const TArgon2Slot&) = delete;
    TArgon2Slot& operator=(const TArgon2Slot&) = delete;

private:
    THashSlots::TLease FLease;
    TSlotCpu FCpu;
};

// The slot's block when the record's cost fits into it (every record of our cost); a record of a
// greater cost gets memory of its own from the kernel, given back at once.
int AllocateMemory(uint8_t** memory, size_t bytes) {
    if (slotMemory && bytes <= Slots().BlockBytes()) {
        *memory = slotMemory;
        return ARGON2_OK;
    }
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    *memory = static_cast<uint8_t*>(mapped);
    return ARGON2_OK;
}

void FreeMemory(uint8_t* memory, size_t bytes) {
    if (memory != slotMemory) ::munmap(memory, bytes);
}

// Base64 of the record's salt and hash: the standard alphabet without padding.
std::string RecordBase64(std::string_view bytes) {
    std::string text = Base64UrlEncode(bytes);
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    return text;
}

std::optional<std::string> RecordBytes(std::string text) {
    if (text.find_first_of("-_") != std::string::npos) return std::nullopt;
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return Base64UrlDecode(text);
}

// The parts of a record "$argon2id$v=19$m=...,t=...,p=...$<salt>$<hash>" (a record without "v=" is
// of version 0x10); nothing when it is not of that form.
struct TRecord {
    uint32_t Version = ARGON2_VERSION_10;
    uint32_t MemoryKib = 0;
    uint32_t Passes = 0;
    uint32_t Lanes = 0;
    std::string Salt;
    std::string Hash;
};

bool TakeNumber(std::string_view& text, std::string_view label, uint32_t& value) {
    if (!text.starts_with(label)) return false;
    text.remove_prefix(label.size());
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

std::optional<TRecord> ParseRecord(std::string_view text) {
    TRecord record;
    if (!text.starts_with(RECORD_PREFIX)) return std::nullopt;
    text.remove_prefix(RECORD_PREFIX.size());
    if (text.starts_with("v=")) {
        if (!TakeNumber(text, "v=", record.Version) || !text.starts_with('$')) return std::nullopt;
        text.remove_prefix(1);
    }
    if (!TakeNumber(text, "m=", record.MemoryKib) || !TakeNumber(text, ",t=", record.Passes) ||
        !TakeNumber(text, ",p=", record.Lanes) || !text.starts_with('$'))
        return std::nullopt;
    text.remove_prefix(1);
    const size_t split = text.find('$');
    if (split == std::string_view::npos) return std::nullopt;
    auto salt = RecordBytes(std::string(text.substr(0, split)));
    auto hash = RecordBytes(std::string(text.substr(split + 1)));
    if (!salt || !hash) return std::nullopt;
    record.Salt = std::move(*salt);
    record.Hash = std::move(*hash);
    return record;
}

// Argon2id of the password under the record's cost and salt, into out (its size is the hash's
// length), in memory of its own that is given back at once. ARGON2_OK or libargon2's error.
int ComputeHash(const TRecord& record, std::string_view password, std::string& out) {
    argon2_context context{};
    context.out = reinterpret_cast<uint8_t*>(out.data());
    context.outlen = static_cast<uint32_t>(out.size());
    context.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
    context.pwdlen = static_cast<uint32_t>(password.size());
    context.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(record.Salt.data()));
    context.saltlen = static_cast<uint32_t>(record.Salt.size());
    context.t_cost = record.Passes;
    context.m_cost = record.MemoryKib;
    context.lanes = record.Lanes;
    context.threads = record.Lanes;
    context.version = record.Version;
    context.allocate_cbk = AllocateMemory;
    context.free_cbk = FreeMemory;
    context.flags = ARGON2_DEFAULT_FLAGS;
    const TArgon2Slot slot;
    return argon2_ctx(&context, Argon2_id);
}

// Verifies the lower-cased client hash against an Argon2id record: ARGON2_OK when it matches,
// ARGON2_VERIFY_MISMATCH when it does not, ARGON2_DECODING_FAIL when the record is not of the form,
// libargon2's error when the hash cannot be computed under the record's cost.
int VerifyRecord(const std::string& stored, const std::string& lowerHash) {
    verifications.fetch_add(1, std::memory_order_relaxed);
    const auto record = ParseRecord(stored);
    if (!record || record->Hash.empty()) return ARGON2_DECODING_FAIL;
    std::string computed(record->Hash.size(), '\0');
    if (const int result = ComputeHash(*record, lowerHash, computed); result != ARGON2_OK) return result;
    return CRYPTO_memcmp(computed.data(), record->Hash.data(), computed.size()) == 0 ? ARGON2_OK
                                                                                     : ARGON2_VERIFY_MISMATCH;
}

// The scheme a "$"-record names ("argon2i" of "$argon2i$..."), when it is a short word; else "".
std::string RecordScheme(std::string_view stored) {
    const size_t end = stored.find('$', 1);
    const std::string_view scheme = stored.substr(1, end == std::string_view::npos ? 0 : end - 1);
    const bool word =
        !scheme.empty() && scheme.size() <= 16 && std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
    return word ? std::string(scheme) : "";
}

// Why a stored value that starts with "$" but is no Argon2id record matches nothing.
std::string ForeignRecordProblem(std::string_view stored) {
    const std::string scheme = RecordScheme(stored);
    if (scheme == "argon2i" || scheme == "argon2d")
        return "the record is of the Argon2 variant " + scheme + "; only argon2id records are accepted";
    if (!scheme.empty())
        return "the record is of the scheme \"" + scheme + "\", which this server does not verify";
    return "the value is neither a client hash nor an Argon2id record";
}

// Maps every character of s through towupper_l or towlower_l in the UTF-8 locale; ASCII rules for
// text that is not UTF-8 or without that locale.
std::string MapCase(std::string_view s, bool upper) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // ASCII (every client hash) maps alike under both rules, the plain one being the quicker.
    const bool ascii =
        std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || !utf8 || !IsValidUtf8(s)) return upper ? UpperCase(s) : LowerCase(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<wint_t>(*DecodeUtf8(s, i)); // the text was checked above
        AppendUtf8(out, static_cast<char32_t>(upper ? towupper_l(c, utf8) : towlower_l(c, utf8)));
    }
    return out;
}

} // namespace

std::string UpperCaseText(std::string_view s) {
    return MapCase(s, true);
}

std::string LowerCaseText(std::string_view s) {
    return MapCase(s, false);
}

bool IsPasswordRecord(std::string_view stored) {
    return stored.starts_with(RECORD_PREFIX);
}

std::string MakePasswordRecord(std::string_view clientHash) {
    const std::string lower = LowerCaseText(clientHash);
    TRecord record{ARGON2_VERSION_13,
                   PASSWORD_HASH_MEMORY_KIB,
                   PASSWORD_HASH_PASSES,
                   PASSWORD_HASH_LANES,
                   RandomBytes(PASSWORD_HASH_SALT_BYTES),
                   std::string(PASSWORD_HASH_BYTES, '\0')};
    if (const int result = ComputeHash(record, lower, record.Hash); result != ARGON2_OK)
        throw Exception(std::string("Unable to make a password hash: ") + argon2_error_message(result));
    return std::string(RECORD_PREFIX) + "v=" + std::to_string(record.Version) +
           "$m=" + std::to_string(record.MemoryKib) + ",t=" + std::to_string(record.Passes) +
           ",p=" + std::to_string(record.Lanes) + "$" + RecordBase64(record.Salt) + "$" +
           RecordBase64(record.Hash);
}

TPasswordCheck CheckStoredPassword(std::string_view clientHash, std::string_view stored) {
    if (IsPasswordRecord(stored)) {
        const int result = VerifyRecord(std::string(stored), LowerCaseText(clientHash));
        if (result == ARGON2_OK || result == ARGON2_VERIFY_MISMATCH) return {result == ARGON2_OK, ""};
        return {false,
                std::string("the Argon2id record cannot be verified: ") + argon2_error_message(result)};
    }
    if (stored.starts_with('$')) return {false, ForeignRecordProblem(stored)};
    const std::string sent = UpperCaseText(clientHash);
    const std::string kept = UpperCaseText(stored);
    return {sent.size() == kept.size() && CRYPTO_memcmp(sent.data(), kept.data(), sent.size()) == 0, ""};
}

std::string StoredPasswordProblem(std::string_view stored) {
    if (IsPasswordRecord(stored)) {
        const auto record = ParseRecord(stored);
        if (record && !record->Hash.empty()) return "";
        return std::string("the Argon2id record cannot be verified: ") +
               argon2_error_message(ARGON2_DECODING_FAIL);
    }
    return stored.starts_with('$') ? ForeignRecordProblem(stored) : "";
}

bool MatchesStoredPassword(std::string_view clientHash, std::string_view stored) {
    return CheckStoredPassword(clientHash, stored).Matches;
}

void VerifyAgainstDummyRecord(std::string_view clientHash) {
    // Made once, of a secret nobody knows; 32 random bytes in hexadecimal, like a client's hash.
    static const std::string dummy = [] {
        static const char* hex = "0123456789abcdef";
        std::string secret;
        for (unsigned char b : RandomBytes(32))
            secret += {hex[b >> 4], hex[b & 15]};
        return MakePasswordRecord(secret);
    }();
    dummyVerifications.fetch_add(1, std::memory_order_relaxed);
    VerifyRecord(dummy, LowerCaseText(clientHash));
}

TPasswordVerifications PasswordVerifications() {
    return {verifications.load(), dummyVerifications.load(), peakInProgress.load()};
}

unsigned PasswordHashWorkLimit() {
    return Slots().Figures().Slots;
}

void ConfigurePasswordHashing(uint64_t budgetBytes, std::chrono::milliseconds queueWait) {
    THashSlotPlan plan;
    {
        std::lock_guard lock(settingsLock);
        slotSettings = {budgetBytes, queueWait};
        plan = PlanOf(slotSettings);
    }
    Slots().Configure(plan, queueWait);
}

THashSlotFigures PasswordHashFigures() {
    return Slots().Figures();
}

std::chrono::milliseconds PasswordHashQueueWait() {
    return Slots().QueueWait();
}
