#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/Data.SecondFactor.h"
#include "platform/db/Db.Connection.h"
#include "services/Auth.SecretSeal.h"

// The second factor as the auth service and the user command share it: new secrets and recovery
// codes, the sealing of a user's secret, and the check of a code or recovery code against the
// database (which decides that a step or a recovery code counts only once).

// How long a challenge from Login lives.
inline constexpr int64_t CHALLENGE_SECONDS = 5 * 60;
// Recovery codes made at each enrolment.
inline constexpr int RECOVERY_CODES = 10;
// The issuer authenticator apps show beside the account name.
inline constexpr const char* TOTP_ISSUER = "brenmoorDataServer";

// A new random secret (TOTP_SECRET_BYTES bytes).
std::string NewTotpSecret();
// The sealed form of a user's secret: bound to that user's row.
std::string SealTotpSecret(const TSealKeys& keys, long long userId, std::string_view secret);
// The secret of a sealed value of that user's row; none when no key of the configuration opens it.
std::optional<std::string> OpenTotpSecret(const TSealKeys& keys, long long userId, std::string_view sealed);

// RECOVERY_CODES new codes, "xxxxx-xxxxx" (50 random bits each, base32 letters and digits).
std::vector<std::string> NewRecoveryCodes();
// The stored digest of a recovery code as a user may type it (any case, with or without the dash
// and spaces), or "" for text that is no recovery code.
std::string RecoveryCodeDigest(std::string_view code);
// The stored digests of new codes, in their order.
std::vector<std::string> RecoveryCodeDigests(const std::vector<std::string>& codes);

enum class TFactorCheck { Refused, Code, RecoveryCode };
// Checks a six-digit code (within the drift window, its step later than every step accepted for
// the user, which it then becomes) or else a recovery code of the user (which is then used up).
// Raises EDatabaseError.
TFactorCheck CheckSecondFactor(TDbConnection& connection, long long userId, const TTotpRow& row,
                               std::string_view secret, std::string_view code, int64_t unixSeconds);

// Seconds since the epoch.
int64_t UnixNow();
