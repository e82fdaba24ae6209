#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "data/Data.RevokedSet.h"
#include "data/Data.Settings.h"
#include "data/Data.SignOutQueue.h"
#include "platform/db/Db.Connection.h"

// Tokens taken back before their exp, as the table token_revocations (sql/tokens.sql) lists them:
// single tokens by jti (a sign-out) and, per user, a second before which that user's tokens were
// issued (a password change, disable or delete).
//
// TTokenRevocations keeps the list in memory for the token step of the API server (a TRevokedSet:
// a check costs one shared lock and two hash look-ups, never a database round trip). A thread of
// its own asks the database every POLL_INTERVAL for the rows made since its last look (an indexed
// range of created_ms, re-reading OVERLAP_MS before the newest row seen so that a row committed
// late, or stamped by another node's slightly different clock, is not missed). When the database
// cannot be reached the last known list stays in force and Problem() says so.
//
// With a state folder it also keeps two files there: the list as last known (written atomically
// after a look that changed it, read at Start, so a start while the database cannot be reached
// refuses what was refused before) and the sign-outs the database has not taken yet (TSignOutQueue),
// which the same thread hands to the database after each look.
class TTokenRevocations {
public:
    static constexpr std::chrono::milliseconds POLL_INTERVAL{500};
    static constexpr int64_t OVERLAP_MS = 5000;
    static constexpr const char* LIST_FILE = "token-revocations.list";
    static constexpr const char* PENDING_FILE = "token-signouts.pending";

    // The poller's connection gets the database settings (no pool). stateFolder ("" for none, else
    // with a trailing "/") holds the two files. Nothing is asked before Start.
    explicit TTokenRevocations(const TDatabaseSettings& settings,
                               std::chrono::milliseconds interval = POLL_INTERVAL,
                               const std::string& stateFolder = "");
    // Reads the saved list, makes the first look (so a start already knows the list) and starts the
    // poller. A look that fails is logged only from StartLogging on, so the start-up lines stay in
    // their order.
    void Start();
    // Logs the problem of the looks so far, if any, and those of the looks to come.
    void StartLogging();
    ~TTokenRevocations(); // stops the poller
    TTokenRevocations(const TTokenRevocations&) = delete;
    TTokenRevocations& operator=(const TTokenRevocations&) = delete;

    // Whether the claims of a verified token name a revoked jti, or a user whose tokens issued
    // before the token's iat were taken back.
    bool Revoked(const boost::json::object& claims) const;

    // Adds a revoked access token at once (served by this process), ahead of the next look.
    void Add(const TSignOut& signOut);

    // A sign-out served here: its access token is refused here at once, the sign-out goes into the
    // pending file, and the poller hands it to the database now. Answers whether the database took
    // it before the deadline (else it stays pending until it does); nullopt when the queue is full.
    std::optional<bool> SignOut(const TSignOut& signOut, std::chrono::steady_clock::time_point deadline);
    // Whether a refresh token of that hash was signed out and waits for the database.
    bool RefreshPending(const std::string& refreshHash) const { return FQueue.RefreshPending(refreshHash); }

    // Asks the database for the list now and hands it the pending sign-outs; false (and
    // Problem() set) when it could not.
    bool Refresh();
    // Whether a look at the database has succeeded since Start.
    bool Ready() const;
    // Says in Problem() that the API server refuses calls until the first look succeeded.
    void SetRequired(bool required) { FRequired = required; }

    // What is wrong with the list: "" while the last look succeeded, else since when it is not
    // refreshed and why (also before the first look has ended). Never holds a password.
    std::string Problem() const;
    // Revoked tokens and users known now, and sign-outs waiting for the database.
    size_t Count() const;
    size_t PendingCount() const { return FQueue.Size(); }

private:
    void Run();
    // One look at the rows made since the last one; raises what the query raises.
    void Look();
    // Hands the queue to the database; raises what the statements raise.
    void Flush();
    void SaveList();

    TDbConnection FConnection;
    std::chrono::milliseconds FInterval;
    std::string FListFile;
    TRevokedSet FSet;
    TSignOutQueue FQueue;
    std::mutex FLookLock;  // one look at a time; FConnection, FNewestMs, FSavedGeneration
    int64_t FNewestMs = 0; // created_ms of the newest row seen
    uint64_t FSavedGeneration = 0;
    std::chrono::steady_clock::time_point FLastPrune;
    bool FRequired = false;
    size_t FLoaded = 0; // entries read from the saved list at Start
    // FProblem and FLastSuccess, apart from the other locks so that health/ready never waits for
    // a look that hangs on the database.
    mutable std::mutex FStateLock;
    std::string FProblem;
    bool FLogging = false;
    std::chrono::steady_clock::time_point FLastSuccess;
    std::mutex FStopLock;
    std::condition_variable FStopSignal;
    bool FStopping = false;
    bool FWake = false; // a sign-out waits
    std::thread FPoller;
};

// Hands a revoked access token served by this process to every TTokenRevocations that lives in it.
void NoteRevokedToken(const TSignOut& signOut);

// A sign-out through the process's list (see TTokenRevocations::SignOut); nullopt when no list runs
// in this process (the caller then writes to the database itself) or its queue is full.
std::optional<bool> SignOutThroughList(const TSignOut& signOut,
                                       std::chrono::steady_clock::time_point deadline, bool& listRuns);

// Whether a refresh token of that hash was signed out here and waits for the database.
bool RefreshSignOutPending(const std::string& refreshHash);

// Whether a list that lives in this process refuses the token of these claims (Revoked), also a
// sign-out served here that still waits for the database; false when no list runs.
bool RevokedInProcess(const boost::json::object& claims);

// How long a user's row stays in token_revocations: longer than any token lives.
inline constexpr int64_t USER_REVOCATION_SECONDS = 400LL * 24 * 3600;

// Writes a sign-out: the jti is refused until its ExpiresAt (seconds); the row keeps the user and
// the iat (none when the iat is unknown). Signing out a token twice changes nothing. Also deletes a
// few rows that refuse nothing any longer. Raises EDatabaseError.
void StoreTokenRevocation(TDbConnection& connection, const TSignOut& signOut);
// The same for several sign-outs, in one statement (and one delete).
void StoreTokenRevocations(TDbConnection& connection, const std::vector<TSignOut>& signOuts);

// Writes the sign-out whole: the access token, then the end of the refresh token's family. Answers
// the access tokens of that family that are to be refused now. Raises EDatabaseError.
std::vector<TSignOut> StoreSignOut(TDbConnection& connection, const TSignOut& signOut);

// Takes back every token of the user issued up to now: user_states.tokens_valid_after becomes the
// next second, and a row of token_revocations tells the instances. With disabled given, the
// user's disabled flag is set too. In one transaction; raises EDatabaseError.
void StoreUserRevocation(TDbConnection& connection, long long userId,
                         std::optional<bool> disabled = std::nullopt);

// What Login needs of user_states: whether the account is disabled, the second from which its
// tokens count (0: no row), and whether it signs in with a second factor. A database without the
// table answers the defaults; one without the second_factor column, no second factor.
struct TUserState {
    bool Disabled = false;
    int64_t TokensValidAfter = 0;
    bool SecondFactor = false;
};
TUserState ReadUserState(TDbConnection& connection, long long userId);

// The problem with the token tables of the database the connection reaches ("" when all three
// exist): what --check-config and health/ready report.
std::string TokenTablesProblem(TDbConnection& connection);
