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

// How long the row of a session stays after it ended or outlived its longest life, and how many
// rows one statement of the purge deletes (TSessionUpkeep).
inline constexpr int64_t SESSION_RETENTION_SECONDS = 86400;
inline constexpr int SESSION_PURGE_BATCH = 100;

// Writes the row of a new session (created and last used now). When the user then holds more than
// perUserLimit rows, ended or not, the oldest go until a tenth of the limit is free: rows of ended
// sessions first, then the sessions still open begun first, which end as EndSession ends them
// (accessSeconds) with their rows. So the table never holds more than perUserLimit rows of a user,
// whatever the rate of logins. Answers how many open sessions it ended so. Raises EDatabaseError.
int OpenSession(TDbConnection& connection, const TNewSession& session, int perUserLimit,
                int64_t accessSeconds);

// What a refresh needs of the session of a refresh family.
struct TFamilySession {
    std::string Id;
    bool Ended = false;
    bool Expired = false; // not marked ended, but past its limits (see EndExpiredSession)
};
// The session of the refresh family; nullopt when none has one (one opened with sessions off).
// Ended also when it began more than maxSeconds ago, or was last used more than idleSeconds ago
// (0: no idle limit). Marks it used now unless it has ended. Raises EDatabaseError.
std::optional<TFamilySession> UseFamilySession(TDbConnection& connection, const std::string& family,
                                               int64_t maxSeconds, int64_t idleSeconds);

// Marks the row of a session past its limits ended (its access tokens live on until their exp),
// so that the lists no longer show it: false when it had ended already. Raises EDatabaseError.
bool EndExpiredSession(TDbConnection& connection, const std::string& sessionId);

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
// What one purge deleted: rows of sessions that had ended, and rows of sessions never ended that
// outlived their longest life (they end by this purge).
struct TSessionPurge {
    int Ended = 0;
    int Expired = 0;
};
// Deletes the rows of sessions ended more than SESSION_RETENTION_SECONDS ago, and of sessions
// never ended begun more than maxSeconds and SESSION_RETENTION_SECONDS ago: SESSION_PURGE_BATCH
// rows a statement, at most maxBatches statements of each kind. Raises EDatabaseError.
TSessionPurge PurgeSessions(TDbConnection& connection, int64_t maxSeconds, int maxBatches);

// The sessions open now: not ended, begun within maxSeconds. Raises EDatabaseError.
long long CountOpenSessions(TDbConnection& connection, int64_t maxSeconds);

// The sessions the admin's commands have ended, in all (session_marks, the same on every
// instance); raises EDatabaseError (also without the table).
long long AdminEndedSessions(TDbConnection& connection);
// Adds count to them. Only a metric: false when the database did not take it (a database without
// the table), and the ends stand either way.
bool NoteAdminEndedSessions(TDbConnection& connection, int count);
