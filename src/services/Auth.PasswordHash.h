#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/Auth.HashSlots.h"

// The forms a user's stored password takes, and how a client's hash is checked against them.
//
// Clients send a hash of the password (the web client: hexadecimal SHA-256). A stored value is either
// that same hash (the legacy form, compared as text without regard to letter case), or an Argon2id
// record in the PHC string form "$argon2id$v=19$m=...,t=...,p=...$<salt>$<hash>" made from the
// lower-cased client hash: the lower-case hexadecimal that sha256sum, WebCrypto and the web client
// give, so that a record made by any standard Argon2 library from that text verifies here, and ours
// there. The record is what the server keeps at rest: reading it does not give what a client has to
// send. A stored value that starts with "$" and is no usable Argon2id record (another Argon2 variant,
// another scheme, a damaged record) matches nothing, and the check says why.

// The Argon2id cost of every new record, the one place that sets it: 19 MiB of memory, two passes,
// one lane (at least the OWASP minimum for Argon2id), with a 16-byte random salt and a 32-byte hash.
inline constexpr uint32_t PASSWORD_HASH_MEMORY_KIB = 19 * 1024;
inline constexpr uint32_t PASSWORD_HASH_PASSES = 2;
inline constexpr uint32_t PASSWORD_HASH_LANES = 1;
inline constexpr size_t PASSWORD_HASH_SALT_BYTES = 16;
inline constexpr size_t PASSWORD_HASH_BYTES = 32;
// How long a computation waits for a hashing slot until it is configured otherwise.
inline constexpr int PASSWORD_HASH_QUEUE_MS_DEFAULT = 2000;

// Upper case by the Unicode case rules of the system's UTF-8 locale, so that letters beyond ASCII
// compare without regard to case too. Text that is not well-formed UTF-8, or a system without that
// locale, gets the ASCII rules.
std::string UpperCaseText(std::string_view s);
// Lower case by the same rules.
std::string LowerCaseText(std::string_view s);

// True when the stored value is an Argon2id record (it starts with "$argon2id$").
bool IsPasswordRecord(std::string_view stored);

// A new Argon2id record of the client hash, with a fresh random salt and the cost above. Raises
// Exception when the hash cannot be made (no memory, no random bytes).
std::string MakePasswordRecord(std::string_view clientHash);

// The outcome of checking a client hash against a stored value. Problem is empty unless the stored
// value can match nothing: then it says why, in words fit for the log (never the value itself).
struct TPasswordCheck {
    bool Matches = false;
    std::string Problem;
};

// Checks the client hash against the stored value: an Argon2id record is verified with Argon2id, a
// value in the legacy form (anything not starting with "$") is compared as text after upper-casing
// both, in constant time for texts of equal length; any other value matches nothing, with a Problem.
TPasswordCheck CheckStoredPassword(std::string_view clientHash, std::string_view stored);

// Why no password can ever match the stored value (what CheckStoredPassword's Problem would say
// without a password to check): a "$" record of another scheme or variant, or an Argon2id record
// that is not of the form; "" for a client hash or an Argon2id record.
std::string StoredPasswordProblem(std::string_view stored);

// CheckStoredPassword(...).Matches.
bool MatchesStoredPassword(std::string_view clientHash, std::string_view stored);

// Verifies the client hash against a record of the same cost made of a random secret, which matches
// nothing: the refusal of an unknown name then costs what the refusal of a wrong hash costs.
void VerifyAgainstDummyRecord(std::string_view clientHash);

// How many Argon2id verifications this process has run, how many of them were the dummy's, and the
// most Argon2id computations (verifications and new records) that have run at one time.
struct TPasswordVerifications {
    uint64_t All = 0;
    uint64_t Dummy = 0;
    uint64_t PeakInProgress = 0;
};
TPasswordVerifications PasswordVerifications();

// How many Argon2id computations may run at one time: the hashing slots that fit into the memory
// budget at PASSWORD_HASH_MEMORY_KIB each, at least one, at most the CPUs the process may use.
// Further callers wait in turn, for a bounded time and in a bounded queue, and are then refused with
// EPasswordHashBusy (Auth.HashSlots); every computation above can raise it.
unsigned PasswordHashWorkLimit();

// Sets the memory budget of the hashing slots (0: a quarter of the memory the process may use, at
// most 1 GiB) and how long a computation waits for a slot. Computations running keep their slots.
void ConfigurePasswordHashing(uint64_t budgetBytes, std::chrono::milliseconds queueWait);

// The slots' figures now (for the metrics), and the wait in force.
THashSlotFigures PasswordHashFigures();
std::chrono::milliseconds PasswordHashQueueWait();
