/*
 * Keeps an in-memory list of revoked tokens in step with the database table token_revocations, and
 * holds the SQL that writes and reads revocations. A poller thread runs Refresh, which reads new
 * rows into FSet (Look), stores queued sign-outs (Flush) and saves the list to a file. A sign-out
 * served here enters FSet first, then the queue, and wakes the poller. The free functions reach
 * the running lists through a registry that Start joins and the destructor leaves. FLookLock
 * serialises the looks, FStateLock guards their outcome and FStopLock the poller's flags.
 */
#include "data/Data.TokenRevocations.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/Common.Logging.h"
#include "data/Data.Module.h"
#include "data/Data.RefreshFamilies.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Query.h"
#include "platform/os/Os.Files.h"

namespace {

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The database's own clock, so that every instance compares the stamps of one clock.
const std::string NOW_MS = "ROUND(UNIX_TIMESTAMP(NOW(3)) * 1000)";

const std::string PROBLEM_LINE = "Token revocations cannot be refreshed, the last known list stays: ";

const std::string CHANGES =
    "SELECT jti, user_id, issued_before, issued_at, expires_at, created_ms FROM token_revocations "
    "WHERE created_ms >= :since AND expires_at > :now";

// How often the entries that refuse nothing any longer are dropped.
constexpr auto PRUNE_INTERVAL = std::chrono::seconds(30);

// The processes' lists, for sign-outs served here.
struct TRegistry {
    // Guards Lists and keeps a registered list from being destroyed while a caller walks them: the
    // destructor needs this lock to take itself out. The pointers are not owned.
    std::mutex Lock;
    std::vector<TTokenRevocations*> Lists;
};
TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

// INT64_MIN stands for a claim that is missing or not a number; an unsigned value too large for
// int64_t is capped at INT64_MAX instead of turning negative.
int64_t IntegerValue(const boost::json::value* value) {
    if (!value) return INT64_MIN;
    if (value->is_int64()) return value->get_int64();
    if (value->is_uint64()) return static_cast<int64_t>(std::min<uint64_t>(value->get_uint64(), INT64_MAX));
    if (value->is_double()) return static_cast<int64_t>(value->get_double());
    return INT64_MIN;
}

int64_t Int64Field(const TDbQuery& query, std::string_view name) {
    const std::string text = query.FieldByName(name).AsString();
    return text.empty() ? 0 : std::stoll(text);
}

// Binds by position, not by name: the values must stand in the order in which their placeholders
// appear in the SQL. Values beyond the last placeholder are ignored.
void Exec(TDbConnection& connection, const std::string& sql, const std::vector<TDbValue>& values = {}) {
    TDbQuery query(&connection);
    query.SetSQL(sql);
    for (size_t i = 0; i < values.size() && i < query.Params().size(); ++i)
        query.Params()[i].Value = values[i];
    query.ExecSQL();
}

// A sign-out is kept under its user only when its iat is known: only then can a floor stand for it.
long long ListedUser(const TSignOut& signOut) {
    return signOut.IssuedAt > 0 && signOut.UserId > 0 ? signOut.UserId : TRevokedSet::NO_USER;
}

} // namespace

TTokenRevocations::TTokenRevocations(const TDatabaseSettings& settings, std::chrono::milliseconds interval,
                                     const std::string& stateFolder)
    : FInterval(interval), FListFile(stateFolder.empty() ? "" : stateFolder + LIST_FILE),
      FQueue(stateFolder.empty() ? "" : stateFolder + PENDING_FILE) {
    ApplyDatabaseSettings(FConnection, settings);
    // A look that hangs must not hold the list back for long.
    FConnection.SetConnectTimeout(2);
    FConnection.SetReadTimeout(2);
    FConnection.SetWriteTimeout(2);
    // What waits for the database is refused here from the start.
    for (const auto& [number, signOut] : FQueue.Pending())
        if (!signOut.Jti.empty()) Add(signOut);
}

// The saved list is loaded before the first look, so there is something to refuse by even when the
// database is away. That look runs on the caller's thread, and only then does the list join the
// registry and the poller begin. A second call does nothing once the poller runs.
void TTokenRevocations::Start() {
    if (FPoller.joinable()) return;
    if (!FListFile.empty()) {
        try {
            const std::string text = ReadFileBytes(FListFile);
            FLoaded = FSet.Load(text, NowSeconds());
        } catch (const std::exception&) {
            // No saved list yet.
        }
        // Taken after the load, so that a list just read from the file is not written straight
        // back unchanged.
        FSavedGeneration = FSet.Generation();
    }
    Refresh();
    {
        std::lock_guard guard(Registry().Lock);
        Registry().Lists.push_back(this);
    }
    FPoller = std::thread([this] { Run(); });
}

// Leaves the registry first, so that no other thread finds the list there any more, then stops the
// poller. FStopping is set under FStopLock, or the signal could fall between the poller's test and
// its sleep and be lost until the interval ends. The join waits for a look under way.
TTokenRevocations::~TTokenRevocations() {
    {
        std::lock_guard guard(Registry().Lock);
        std::erase(Registry().Lists, this);
    }
    {
        std::lock_guard guard(FStopLock);
        FStopping = true;
    }
    FStopSignal.notify_all();
    if (FPoller.joinable()) FPoller.join();
}

bool TTokenRevocations::Revoked(const boost::json::object& claims) const {
    if (FSet.UserCount() == 0) return false;
    std::string_view jti;
    if (const auto* value = claims.if_contains("jti"); value && value->is_string()) jti = value->get_string();
    const int64_t userId = IntegerValue(claims.if_contains("user_id"));
    // A token of a session ([Security] Sessions) is also refused once its session has ended; the
    // key is made on the stack, so a check still allocates nothing.
    std::array<char, 2 + 64> key;
    std::string_view sessionKey;
    if (const auto* sid = claims.if_contains("sid");
        sid && sid->is_string() && !sid->get_string().empty() && sid->get_string().size() <= key.size() - 2) {
        const std::string_view id = sid->get_string();
        // Has to spell the same key as SessionRevocationKey, under which ended sessions are
        // listed: the sid abc is looked up as "s:abc". sessionKey only points into this array, and
        // stays empty for a sid longer than 64 characters.
        key[0] = 's', key[1] = ':';
        std::copy(id.begin(), id.end(), key.begin() + 2);
        sessionKey = std::string_view(key.data(), id.size() + 2);
    }
    return FSet.Revoked(userId == INT64_MIN ? TRevokedSet::NO_USER : userId, jti,
                        IntegerValue(claims.if_contains("iat")), sessionKey);
}

// Changes memory only. A sign-out without a jti names no access token, so there is nothing to
// list; its refresh token is dealt with through the queue.
void TTokenRevocations::Add(const TSignOut& signOut) {
    if (!signOut.Jti.empty())
        FSet.AddToken(ListedUser(signOut), signOut.Jti, signOut.IssuedAt, signOut.ExpiresAt);
}

// Answers true when the database took the sign-out before the deadline, false when it still waits
// in the queue, and nullopt when the queue was full. In each case a token with a jti is already
// listed in this process, because Add comes first.
std::optional<bool> TTokenRevocations::SignOut(const TSignOut& signOut,
                                               std::chrono::steady_clock::time_point deadline) {
    Add(signOut);
    const uint64_t number = FQueue.Add(signOut);
    if (number == 0) return std::nullopt;
    {
        std::lock_guard guard(FStopLock);
        FWake = true;
    }
    FStopSignal.notify_all();
    return FQueue.WaitTaken(number, deadline);
}

bool TTokenRevocations::Refresh() {
    std::lock_guard guard(FLookLock);
    std::string error;
    // A connection that was open and broke (its node went away) is opened once more at once: the
    // connect tries the next server of the list, so a node's end does not leave the list stale for
    // a look. A connect that failed has tried every server already.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Noted before the attempt, since the catch disconnects: a connection that was open gets
        // the second attempt, while one that was closed ends the loop at its first failure.
        const bool wasConnected = FConnection.Connected();
        try {
            // The look first, so that a sign-out the database keeps refusing never holds the list back.
            Look();
            Flush();
            error.clear();
            break;
        } catch (const std::exception& e) {
            FConnection.Disconnect();
            error = e.what();
            if (error.find("doesn't exist") != std::string::npos ||
                error.find("Unknown column") != std::string::npos)
                error += " (apply sql/tokens.sql to the database)";
            if (!wasConnected) break;
        }
    }
    // Runs after a failed look too, because sign-outs served here may have changed FSet in the
    // meantime. It stays under FLookLock, which covers FSavedGeneration once the poller runs.
    SaveList();
    // Taken only after the database work, so that Ready and Problem never wait for a slow look.
    std::lock_guard state(FStateLock);
    if (error.empty()) {
        if (!FProblem.empty()) Logger().Log(1, "Token revocations refreshed again from the database");
        FProblem.clear();
        FLastSuccess = std::chrono::steady_clock::now();
        return true;
    }
    // Logged only when the state turns from good to failing, not at each failed look. Before
    // StartLogging the error is just kept in FProblem, and StartLogging reports it.
    if (FProblem.empty() && FLogging) Logger().Log(2, PROBLEM_LINE + error);
    FProblem = error;
    return false;
}

void TTokenRevocations::StartLogging() {
    std::lock_guard state(FStateLock);
    FLogging = true;
    if (FLoaded) Logger().Log(1, "Token revocations read from " + FListFile + ": " + std::to_string(FLoaded));
    if (!FProblem.empty()) Logger().Log(2, PROBLEM_LINE + FProblem);
}

void TTokenRevocations::Flush() {
    const auto pending = FQueue.Pending();
    if (pending.empty()) return;
    std::vector<uint64_t> taken;
    try {
        for (const auto& [number, signOut] : pending) {
            // Ending a refresh family can yield further access tokens; they are added here so that
            // this process refuses them without waiting for the next look.
            for (const auto& access : StoreSignOut(FConnection, signOut))
                Add(access);
            taken.push_back(number);
        }
    } catch (...) {
        // What was stored before the failure still leaves the queue: when the second of three
        // fails, the first goes, and the second and third wait for the next look.
        FQueue.Taken(taken);
        throw;
    }
    FQueue.Taken(taken);
}

void TTokenRevocations::Look() {
    const int64_t now = NowSeconds();
    TDbQuery query(&FConnection);
    query.SetSQL(CHANGES);
    // Starts OVERLAP_MS before the newest stamp seen: a row is stamped when its statement runs but
    // shows only at commit, so it can appear after rows with later stamps were read. Rows in the
    // overlap are read again at each look.
    query.ParamByName("since").Value = static_cast<long long>(std::max<int64_t>(FNewestMs - OVERLAP_MS, 0));
    query.ParamByName("now").Value = static_cast<long long>(now);
    query.Open();
    int64_t newest = FNewestMs;
    for (; !query.Eof(); query.Next()) {
        const long long userId =
            query.FieldByName("user_id").IsNull() ? TRevokedSet::NO_USER : Int64Field(query, "user_id");
        // A row without a jti is a floor from StoreUserRevocation, which covers the user's tokens
        // by their time of issue; a row with one names a single token or an ended session.
        if (query.FieldByName("jti").IsNull())
            FSet.AddFloor(userId, Int64Field(query, "issued_before"), Int64Field(query, "expires_at"));
        else
            FSet.AddToken(Int64Field(query, "issued_at") > 0 ? userId : TRevokedSet::NO_USER,
                          query.FieldByName("jti").AsString(), Int64Field(query, "issued_at"),
                          Int64Field(query, "expires_at"));
        newest = std::max<int64_t>(newest, Int64Field(query, "created_ms"));
    }
    // Tokens past their exp are refused by the token step anyway.
    const auto steadyNow = std::chrono::steady_clock::now();
    if (steadyNow - FLastPrune >= PRUNE_INTERVAL) {
        FSet.Prune(now);
        FLastPrune = steadyNow;
    }
    // Only a look read to its end moves the mark, so a look that broke half-way is read again whole.
    FNewestMs = newest;
}

void TTokenRevocations::SaveList() {
    if (FListFile.empty() || FSet.Generation() == FSavedGeneration) return;
    // Read before Save, so that an entry added while the list is being written leaves the
    // generations unequal and is saved at the next look.
    const uint64_t generation = FSet.Generation();
    try {
        WriteFileAtomic(FListFile, FSet.Save(), 0600, TFileModePolicy::Exactly);
        FSavedGeneration = generation;
    } catch (const std::exception& e) {
        Logger().Log(2, std::string("Token revocations not saved: ") + e.what());
        FSavedGeneration = generation; // said once per change, not at every look
    }
}

// The default time point means that no look has succeeded yet. Later failures do not reset it, so
// once true the answer stays true.
bool TTokenRevocations::Ready() const {
    std::lock_guard guard(FStateLock);
    return FLastSuccess != std::chrono::steady_clock::time_point();
}

// Empty only when a look has succeeded and the last one did not fail. Otherwise it tells the age
// of the list, which list is in force and how many sign-outs wait, with the database's error at
// the end.
std::string TTokenRevocations::Problem() const {
    std::lock_guard guard(FStateLock);
    const bool never = FLastSuccess == std::chrono::steady_clock::time_point();
    const std::string refusing =
        FRequired && never ? "; the API server answers 503 until the first look succeeds" : "";
    if (FProblem.empty()) return never ? "token revocations not read yet" + refusing : "";
    std::string since = "never refreshed";
    if (!never)
        since = "last refreshed " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - FLastSuccess)
                                   .count()) +
                " s ago";
    std::string inForce = "the last known list is in force";
    if (never)
        inForce = FLoaded ? "the list saved in the state folder is in force (" + std::to_string(FLoaded) +
                                " entries)"
                          : "no list is known";
    const size_t pending = FQueue.Size();
    return "token revocations " + since + ", " + inForce + refusing +
           (pending ? "; sign-outs waiting for the database: " + std::to_string(pending) : "") + ": " +
           FProblem;
}

size_t TTokenRevocations::Count() const {
    return FSet.TokenCount() + FSet.UserCount();
}

void TTokenRevocations::Run() {
    std::unique_lock lock(FStopLock);
    for (;;) {
        FStopSignal.wait_for(lock, FInterval, [this] { return FStopping || FWake; });
        if (FStopping) return;
        // Cleared before the look and not after it, so that a sign-out queued during Refresh sets
        // it again and gets another look at once. The lock is released meanwhile, or SignOut and
        // the destructor would wait for the database.
        FWake = false;
        lock.unlock();
        Refresh();
        lock.lock();
    }
}

void NoteRevokedToken(const TSignOut& signOut) {
    std::lock_guard guard(Registry().Lock);
    for (auto* list : Registry().Lists)
        list->Add(signOut);
}

// Each list refuses the token at once, but only the first queues it, so it is stored once. The
// registry lock is released before the wait, which would otherwise block every RevokedInProcess
// until the deadline. listRuns tells a nullopt for want of a list from one for a full queue.
std::optional<bool> SignOutThroughList(const TSignOut& signOut,
                                       std::chrono::steady_clock::time_point deadline, bool& listRuns) {
    TTokenRevocations* list = nullptr;
    {
        std::lock_guard guard(Registry().Lock);
        for (auto* other : Registry().Lists)
            other->Add(signOut);
        if (!Registry().Lists.empty()) list = Registry().Lists.front();
    }
    listRuns = list != nullptr;
    // The list lives until the servers stop, which waits for this request first.
    return list ? list->SignOut(signOut, deadline) : std::nullopt;
}

// Covers the time between a sign-out and the end of its refresh family in the database, when the
// stored family does not show it yet.
bool RefreshSignOutPending(const std::string& refreshHash) {
    std::lock_guard guard(Registry().Lock);
    for (auto* list : Registry().Lists)
        if (list->RefreshPending(refreshHash)) return true;
    return false;
}

bool RevokedInProcess(const boost::json::object& claims) {
    std::lock_guard guard(Registry().Lock);
    for (auto* list : Registry().Lists)
        if (list->Revoked(claims)) return true;
    return false;
}

void StoreTokenRevocation(TDbConnection& connection, const TSignOut& signOut) {
    StoreTokenRevocations(connection, {signOut});
}

// Builds one INSERT with numbered placeholders, so two sign-outs bind :jti0 to :expires0 and then
// :jti1 to :expires1. IGNORE lets a jti that is already listed pass without failing the other
// rows.
void StoreTokenRevocations(TDbConnection& connection, const std::vector<TSignOut>& signOuts) {
    if (signOuts.empty()) return;
    std::string sql =
        "INSERT IGNORE INTO token_revocations (jti, user_id, issued_at, expires_at, created_ms) VALUES ";
    std::vector<TDbValue> values;
    for (size_t i = 0; i < signOuts.size(); ++i) {
        const std::string n = std::to_string(i);
        sql.append(i ? ", (:jti" : "(:jti").append(n).append(", :user").append(n).append(", :iat").append(n);
        sql.append(", :expires").append(n).append(", ").append(NOW_MS).append(")");
        const TSignOut& signOut = signOuts[i];
        // Without a known user and iat the row gets a NULL user and issued_at 0, which Look reads
        // back as NO_USER, so every instance files the token as ListedUser does here.
        const bool listed = ListedUser(signOut) != TRevokedSet::NO_USER;
        values.insert(values.end(), {signOut.Jti, listed ? TDbValue(signOut.UserId) : TDbValue(),
                                     static_cast<long long>(listed ? signOut.IssuedAt : 0),
                                     static_cast<long long>(signOut.ExpiresAt)});
    }
    Exec(connection, sql, values);
    // Each store also clears away up to 100 expired rows; the limit keeps that extra work small
    // for the sign-out that pays for it.
    Exec(connection, "DELETE FROM token_revocations WHERE expires_at < :now LIMIT 100",
         {static_cast<long long>(NowSeconds())});
}

// The answer holds the access tokens that ended with the refresh family. The caller has to add
// them to the lists itself, as Flush does.
std::vector<TSignOut> StoreSignOut(TDbConnection& connection, const TSignOut& signOut) {
    if (!signOut.Jti.empty()) StoreTokenRevocation(connection, signOut);
    if (signOut.RefreshHash.empty()) return {};
    return EndRefreshFamilyOf(connection, signOut.RefreshHash);
}

void StoreUserRevocation(TDbConnection& connection, long long userId, std::optional<bool> disabled) {
    // One second ahead, so that tokens issued within the current second fall before the mark too:
    // at 1000 it is 1001, and a token with iat 1000 is covered.
    const long long validAfter = NowSeconds() + 1;
    TDbTransaction transaction(connection);
    // GREATEST keeps the mark from moving back when another instance's clock runs ahead: a stored
    // 1005 outlasts a new 1001. A NULL :set leaves disabled as it was, while a new row starts as
    // not disabled unless told otherwise. The transaction joins this state with the list entry
    // below.
    Exec(connection,
         "INSERT INTO user_states (user_id, disabled, tokens_valid_after) VALUES (:id, :disabled, :after) "
         "ON DUPLICATE KEY UPDATE tokens_valid_after = GREATEST(tokens_valid_after, "
         "VALUES(tokens_valid_after)), "
         "disabled = COALESCE(:set, disabled)",
         {userId, static_cast<long long>(disabled.value_or(false)), validAfter,
          disabled ? TDbValue(static_cast<long long>(*disabled)) : TDbValue()});
    Exec(connection,
         "INSERT INTO token_revocations (user_id, issued_before, expires_at, created_ms) "
         "VALUES (:id, :before, :expires, " +
             NOW_MS + ")",
         {userId, validAfter, validAfter + USER_REVOCATION_SECONDS});
    transaction.Commit();
}

TUserState ReadUserState(TDbConnection& connection, long long userId) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT disabled, tokens_valid_after, second_factor FROM user_states WHERE user_id = :id");
    query.ParamByName("id").Value = userId;
    try {
        query.Open();
    } catch (const EDatabaseError& e) {
        // A database not yet upgraded: nothing is disabled or taken back there (health/ready says it).
        if (std::string(e.what()).find("doesn't exist") != std::string::npos) return {};
        // Upgraded for tokens but not for the second factor: no user has one there yet.
        if (std::string(e.what()).find("Unknown column") == std::string::npos) throw;
        // The constant 0 under the same column name lets the reading code below serve both
        // queries.
        query.SetSQL(
            "SELECT disabled, tokens_valid_after, 0 AS second_factor FROM user_states WHERE user_id = :id");
        query.ParamByName("id").Value = userId;
        query.Open();
    }
    // A user without a row has never been disabled or had tokens taken back, so the defaults
    // apply.
    if (query.Eof()) return {};
    return {query.FieldByName("disabled").AsString() != "0", Int64Field(query, "tokens_valid_after"),
            query.FieldByName("second_factor").AsString() == "1"};
}

// The 4 is the number of names in the IN list: a table added there must raise it and be named in
// the message too.
std::string TokenTablesProblem(TDbConnection& connection) {
    return TablesProblem(
        connection,
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME IN ('token_revocations', 'user_states', 'refresh_tokens', 'refresh_families')",
        4,
        "tables of sql/tokens.sql (token_revocations, user_states, refresh_tokens, refresh_families) are "
        "missing: apply "
        "sql/tokens.sql to the database");
}
