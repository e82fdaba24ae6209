#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/Data.SignOutQueue.h"
#include "platform/db/Db.Connection.h"

// The families of refresh tokens (refresh_families, sql/tokens.sql): a rotation and an end of the
// same family write the family's row first, each in one transaction, so whichever comes second
// sees all the first one did: an end never misses the token a rotation made, and a rotation never
// follows an end.

// How long a refresh token may wait for its use; a family's row lasts as long after its last use.
inline constexpr int64_t REFRESH_TOKEN_SECONDS = 14LL * 86400;

// A transaction on the connection for the object's life: committed by Commit, else rolled back.
class TDbTransaction {
public:
    explicit TDbTransaction(TDbConnection& connection);
    ~TDbTransaction();
    TDbTransaction(const TDbTransaction&) = delete;
    TDbTransaction& operator=(const TDbTransaction&) = delete;
    void Commit();

private:
    TDbConnection& FConnection;
    bool FOpen = true;
};

// Within a transaction: takes the family's row for a rotation. False when the family has ended; a
// family without a row (made by an older version) gets one. Raises EDatabaseError.
bool TakeRefreshFamily(TDbConnection& connection, const std::string& family, long long userId,
                       int64_t expiresAt);

// Within a transaction: ends the family (its row, then every token of it used and the access tokens
// issued with them written to token_revocations). Answers those access tokens still in force, for
// the caller to note in this process once committed. Raises EDatabaseError.
std::vector<TSignOut> RevokeRefreshFamily(TDbConnection& connection, const std::string& family,
                                          long long userId);

// Ends the family of the refresh token with that hash (a sign-out), in a transaction of its own
// (run again on a deadlock, see RetryOnDeadlock); nothing for an unknown token. Answers what
// RevokeRefreshFamily answers. Raises EDatabaseError.
std::vector<TSignOut> EndRefreshFamilyOf(TDbConnection& connection, const std::string& refreshHash);
