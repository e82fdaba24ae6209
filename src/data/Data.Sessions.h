#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/Data.TablesCheck.h"
#include "platform/db/Db.Connection.h"

// Sessions ([Security] Sessions): one row of user_sessions (sql/tokens.sql) per Login, named by
// the claim sid of each access token issued in it. A session ends by its row (ended_at) and by one
// entry of token_revocations whose jti is SessionRevocationKey(sid): every instance's list refuses
// each token of the session from its next look, without asking the database at each call.

// What Login knows of a session it opens.
struct TNewSession {
    std::string Id;
    long long UserId = 0;
    std::string ClientAddress;
    std::string ClientDescription;
    std::string Family; // its refresh family, "" without refresh tokens
};

// The longest client description kept (characters of User-Agent).
inline constexpr size_t SESSION_DESCRIPTION_CHARS = 128;

// The jti under which token_revocations lists an ended session.
std::string SessionRevocationKey(const std::string& sessionId);

// A short description of the client from its User-Agent: its printable characters, at most
// SESSION_DESCRIPTION_CHARS of them.
std::string SessionClientDescription(const std::string& userAgent);

// How long the row of a session stays after it ended or outlived maxSeconds, and how many such rows
// each new session deletes: a flood of logins cannot leave ended rows piling up.
inline constexpr int64_t SESSION_RETENTION_SECONDS = 86400;
inline constexpr int SESSION_PURGE_BATCH = 100;

// Writes the row of a new session (created and last used now), and deletes up to
// SESSION_PURGE_BATCH rows of sessions ended, or begun more than maxSeconds ago, longer than
// SESSION_RETENTION_SECONDS ago. Raises EDatabaseError.
void OpenSession(TDbConnection& connection, const TNewSession& session, int64_t maxSeconds);

// What a refresh needs of the session of a refresh family.
struct TFamilySession {
    std::string Id;
    bool Ended = false;
};
// The session of the refresh family; nullopt when none has one (one opened with sessions off).
// Ended also when it began more than maxSeconds ago, or was last used more than idleSeconds ago
// (0: no idle limit). Marks it used now unless it has ended. Raises EDatabaseError.
std::optional<TFamilySession> UseFamilySession(TDbConnection& connection, const std::string& family,
                                               int64_t maxSeconds, int64_t idleSeconds);

// Ends the session of the user: its row, its refresh family, and its entry in token_revocations,
// which refuses its tokens for accessSeconds (the longest an access token lives), also at once in
// this process. False when the user has no such session or it had ended. Raises EDatabaseError.
bool EndSession(TDbConnection& connection, long long userId, const std::string& sessionId,
                int64_t accessSeconds);

// A session as its user and the admin see it.
struct TSessionRow {
    std::string Id;
    int64_t CreatedAt = 0;
    int64_t LastUsedAt = 0;
    std::string ClientAddress;
    std::string ClientDescription;
};
// The sessions of the user that are alive, the one used last first: not ended, begun at most
// maxSeconds ago and, with idleSeconds (0: no idle limit), used at most idleSeconds ago, the limits
// a refresh applies (UseFamilySession). Raises EDatabaseError.
std::vector<TSessionRow> ListSessions(TDbConnection& connection, long long userId, int64_t maxSeconds,
                                      int64_t idleSeconds);

// Ends every session of the user but keep ("" for none) as EndSession does, also those past their
// limits (whose last access tokens may still be in their lifetime); answers how many.
// Raises EDatabaseError.
int EndUserSessions(TDbConnection& connection, long long userId, const std::string& keep,
                    int64_t accessSeconds);

// The problem with what sessions need of sql/tokens.sql ("" when it is there): the table
// user_sessions and the columns refresh_tokens.used_at and successor of the grace window. What
// --check-config and health/ready report while [Security] Sessions is on.
std::string SessionTablesProblem(TDbConnection& connection);
// SessionTablesProblem for health/ready.
TTablesCheck& SessionTables();
