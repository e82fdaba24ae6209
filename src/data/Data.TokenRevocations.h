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
#include <unordered_map>

#include <boost/json/object.hpp>

#include "data/Data.Settings.h"
#include "platform/db/Db.Connection.h"
#include "platform/os/Os.Snapshot.h"

// Tokens taken back before their exp, as the table token_revocations (sql/tokens.sql) lists them:
// single tokens by jti (a sign-out) and, per user, a second before which that user's tokens were
// issued (a password change, disable or delete).
//
// TTokenRevocations keeps the list in memory for the token step of the API server: a check costs
// an atomic load and two hash look-ups, never a database round trip. A thread of its own asks the
// database every POLL_INTERVAL for the rows made since its last look (an indexed range of
// created_ms, re-reading OVERLAP_MS before the newest row seen so that a row committed late, or
// stamped by another node's slightly different clock, is not missed). When the database cannot be
// reached the last known list stays in force and Problem() says so.
class TTokenRevocations {
public:
    static constexpr std::chrono::milliseconds POLL_INTERVAL{500};
    static constexpr int64_t OVERLAP_MS = 5000;

    // The poller's connection gets the database settings (no pool). Nothing is asked before Start.
    explicit TTokenRevocations(const TDatabaseSettings& settings,
                               std::chrono::milliseconds interval = POLL_INTERVAL);
    // Makes the first look (so a start already knows the list) and starts the poller. A look that
    // fails is logged only from StartLogging on, so the start-up lines stay in their order.
    void Start();
    // Logs the problem of the looks so far, if any, and those of the looks to come.
    void StartLogging();
    ~TTokenRevocations(); // stops the poller
    TTokenRevocations(const TTokenRevocations&) = delete;
    TTokenRevocations& operator=(const TTokenRevocations&) = delete;

    // Whether the claims of a verified token name a revoked jti, or a user whose tokens issued
    // before the token's iat were taken back.
    bool Revoked(const boost::json::object& claims) const;

    // Adds a revoked jti at once (a sign-out served by this process), ahead of the next look.
    void Add(const std::string& jti, int64_t expiresAt);

    // Asks the database now; false (and Problem() set) when it could not.
    bool Refresh();

    // What is wrong with the list: "" while the last look succeeded, else since when it is not
    // refreshed and why (also before the first look has ended). Never holds a password.
    std::string Problem() const;
    // Revoked tokens and users known now.
    size_t Count() const;

private:
    // Looks a jti up without making a string of it.
    struct TTextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    struct TSnapshot {
        std::unordered_map<std::string, int64_t, TTextHash, std::equal_to<>> Tokens; // jti -> exp
        std::unordered_map<long long, int64_t> Users; // user_id -> tokens issued before this are refused
    };
    void Run();
    // One look at the rows made since the last one; raises what the query raises.
    void Look();

    TDbConnection FConnection;
    std::chrono::milliseconds FInterval;
    TSnapshotCell<TSnapshot> FSnapshot{std::make_shared<const TSnapshot>()};
    std::mutex FLookLock;    // one look at a time; FConnection, FNewestMs
    int64_t FNewestMs = 0;   // created_ms of the newest row seen
    std::mutex FPublishLock; // one writer of the snapshot at a time, never held during a query
    // FProblem and FLastSuccess, apart from the other locks so that health/ready never waits for
    // a look that hangs on the database.
    mutable std::mutex FStateLock;
    std::string FProblem;
    bool FLogging = false;
    std::chrono::steady_clock::time_point FLastSuccess;
    std::mutex FStopLock;
    std::condition_variable FStopSignal;
    bool FStopping = false;
    std::thread FPoller;
};

// Hands a sign-out served by this process to every TTokenRevocations that lives in it.
void NoteRevokedToken(const std::string& jti, int64_t expiresAt);

// How long a user's row stays in token_revocations: longer than any token lives.
inline constexpr int64_t USER_REVOCATION_SECONDS = 400LL * 24 * 3600;

// Writes a sign-out: the jti is refused until expiresAt (seconds). Signing out a token twice
// changes nothing. Also deletes a few rows that refuse nothing any longer. Raises EDatabaseError.
void StoreTokenRevocation(TDbConnection& connection, const std::string& jti, int64_t expiresAt);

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
