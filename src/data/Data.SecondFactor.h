#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/Data.TablesCheck.h"
#include "platform/db/Db.Connection.h"

// The second-factor tables of sql/tokens.sql: user_totp (a user's sealed secret, the secret of an
// enrolment in progress, and the last step accepted), user_recovery_codes (SHA-256 of each code,
// marked when used), login_challenges (SHA-256 of each challenge Login handed out) and the
// user_states.second_factor flag that Login reads with the user's state. Every function raises
// EDatabaseError; the database decides every "only once" (an accepted step, a used recovery code, a
// used challenge) with one conditional statement, so it holds across instances.

// How many failed codes a challenge survives.
inline constexpr int CHALLENGE_FAILURES = 5;

struct TTotpRow {
    std::string Secret;  // sealed; "" while the second factor is not on
    std::string Pending; // sealed secret of an enrolment begun and not confirmed; ""
    int64_t LastStep = 0;
};
std::optional<TTotpRow> ReadTotpRow(TDbConnection& connection, long long userId);

// Keeps the sealed secret of an enrolment begun, replacing one begun before.
void StorePendingTotp(TDbConnection& connection, long long userId, const std::string& sealed);
// Switches the second factor on, in one transaction: the secret, the step of the code that
// confirmed it, the recovery codes' digests (replacing any earlier ones) and the flag.
void EnableTotp(TDbConnection& connection, long long userId, const std::string& sealed, int64_t step,
                const std::vector<std::string>& recoveryDigests);
// Switches it off and forgets the secret and the recovery codes, in one transaction.
void DisableTotp(TDbConnection& connection, long long userId);
// Whether the step is later than every step accepted for the user so far; it is then the last.
bool ClaimTotpStep(TDbConnection& connection, long long userId, int64_t step);
// Whether an unused recovery code of the user had this digest; it is then used.
bool UseRecoveryCode(TDbConnection& connection, long long userId, const std::string& digest);
int RecoveryCodesLeft(TDbConnection& connection, long long userId);

struct TChallenge {
    long long UserId = 0;
    std::string ClientVersion;
};
// Keeps a challenge (its digest) for the user until expiresAt (seconds), and deletes a few expired ones.
void StoreChallenge(TDbConnection& connection, const std::string& digest, long long userId,
                    const std::string& clientVersion, int64_t expiresAt);
// The challenge of that digest while it lives (not expired, fewer than CHALLENGE_FAILURES failures).
std::optional<TChallenge> ReadChallenge(TDbConnection& connection, const std::string& digest);
// Counts a failed code; the challenge dies with the last one it survives.
void CountChallengeFailure(TDbConnection& connection, const std::string& digest);
// Whether the living challenge was there to use up; it is gone afterwards.
bool ConsumeChallenge(TDbConnection& connection, const std::string& digest);

// Every sealed value (secrets and pending ones), by user, for a change of key.
struct TSealedRow {
    long long UserId = 0;
    std::string Secret, Pending;
};
std::vector<TSealedRow> ReadSealedRows(TDbConnection& connection);
// Replaces a row's sealed values only while they still are the ones read.
bool ReplaceSealedRow(TDbConnection& connection, const TSealedRow& was, const TSealedRow& now);

// The problem with the second-factor tables ("" when they exist): what --check-config and
// health/ready report with the token tables.
std::string SecondFactorTablesProblem(TDbConnection& connection);

// SecondFactorTablesProblem for health/ready.
TTablesCheck& SecondFactorTables();
