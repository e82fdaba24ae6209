#include "data/Data.TokenRevocations.h"

#include <algorithm>
#include <vector>

#include "common/Common.Logging.h"
#include "data/Data.Module.h"
#include "platform/db/Db.Query.h"

namespace {

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The database's own clock, so that every instance compares the stamps of one clock.
const std::string NOW_MS = "ROUND(UNIX_TIMESTAMP(NOW(3)) * 1000)";

const std::string PROBLEM_LINE = "Token revocations cannot be refreshed, the last known list stays: ";

const std::string CHANGES =
    "SELECT jti, user_id, issued_before, expires_at, created_ms FROM token_revocations "
    "WHERE created_ms >= :since AND expires_at > :now";

// The processes' lists, for sign-outs served here.
struct TRegistry {
    std::mutex Lock;
    std::vector<TTokenRevocations*> Lists;
};
TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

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

void Exec(TDbConnection& connection, const std::string& sql, const std::vector<TDbValue>& values = {}) {
    TDbQuery query(&connection);
    query.SetSQL(sql);
    for (size_t i = 0; i < values.size() && i < query.Params().size(); ++i)
        query.Params()[i].Value = values[i];
    query.ExecSQL();
}

} // namespace

TTokenRevocations::TTokenRevocations(const TDatabaseSettings& settings, std::chrono::milliseconds interval)
    : FInterval(interval) {
    ApplyDatabaseSettings(FConnection, settings);
    // A look that hangs must not hold the list back for long.
    FConnection.SetConnectTimeout(2);
    FConnection.SetReadTimeout(2);
    FConnection.SetWriteTimeout(2);
}

void TTokenRevocations::Start() {
    if (FPoller.joinable()) return;
    Refresh();
    {
        std::lock_guard guard(Registry().Lock);
        Registry().Lists.push_back(this);
    }
    FPoller = std::thread([this] { Run(); });
}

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
    const TSnapshot* snapshot = &FSnapshot.Read();
    if (snapshot->Tokens.empty() && snapshot->Users.empty()) return false;
    if (const auto* jti = claims.if_contains("jti"); jti && jti->is_string())
        if (snapshot->Tokens.contains(std::string_view(jti->get_string()))) return true;
    if (snapshot->Users.empty()) return false;
    const int64_t userId = IntegerValue(claims.if_contains("user_id"));
    auto user = snapshot->Users.find(userId);
    return user != snapshot->Users.end() && IntegerValue(claims.if_contains("iat")) < user->second;
}

void TTokenRevocations::Add(const std::string& jti, int64_t expiresAt) {
    std::lock_guard guard(FPublishLock);
    auto next = std::make_shared<TSnapshot>(*FSnapshot.Load());
    next->Tokens[jti] = expiresAt;
    FSnapshot.Publish(std::move(next));
}

bool TTokenRevocations::Refresh() {
    std::lock_guard guard(FLookLock);
    std::string error;
    // A connection that was open and broke (its node went away) is opened once more at once: the
    // connect tries the next server of the list, so a node's end does not leave the list stale for
    // a look. A connect that failed has tried every server already.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool wasConnected = FConnection.Connected();
        try {
            Look();
            error.clear();
            break;
        } catch (const std::exception& e) {
            FConnection.Disconnect();
            error = e.what();
            if (error.find("doesn't exist") != std::string::npos)
                error += " (apply sql/tokens.sql to the database)";
            if (!wasConnected) break;
        }
    }
    std::lock_guard state(FStateLock);
    if (error.empty()) {
        if (!FProblem.empty()) Logger().Log(1, "Token revocations refreshed again from the database");
        FProblem.clear();
        FLastSuccess = std::chrono::steady_clock::now();
        return true;
    }
    if (FProblem.empty() && FLogging) Logger().Log(2, PROBLEM_LINE + error);
    FProblem = error;
    return false;
}

void TTokenRevocations::StartLogging() {
    std::lock_guard state(FStateLock);
    FLogging = true;
    if (!FProblem.empty()) Logger().Log(2, PROBLEM_LINE + FProblem);
}

void TTokenRevocations::Look() {
    struct TRow {
        std::string Jti; // empty: a user's row
        long long UserId;
        int64_t IssuedBefore, ExpiresAt;
    };
    const int64_t now = NowSeconds();
    TDbQuery query(&FConnection);
    query.SetSQL(CHANGES);
    query.ParamByName("since").Value = static_cast<long long>(std::max<int64_t>(FNewestMs - OVERLAP_MS, 0));
    query.ParamByName("now").Value = static_cast<long long>(now);
    query.Open();
    std::vector<TRow> rows;
    int64_t newest = FNewestMs;
    for (; !query.Eof(); query.Next()) {
        const bool isUser = query.FieldByName("jti").IsNull();
        rows.push_back({isUser ? "" : query.FieldByName("jti").AsString(), Int64Field(query, "user_id"),
                        Int64Field(query, "issued_before"), Int64Field(query, "expires_at")});
        newest = std::max<int64_t>(newest, Int64Field(query, "created_ms"));
    }

    // The rows are merged apart from the query, so that a sign-out served here never waits for it.
    std::lock_guard guard(FPublishLock);
    std::shared_ptr<TSnapshot> next;
    const auto held = FSnapshot.Load();
    const auto& current = *held;
    for (const auto& row : rows) {
        const auto& known = next ? *next : current;
        if (row.Jti.empty()) {
            auto user = known.Users.find(row.UserId);
            if (user != known.Users.end() && user->second >= row.IssuedBefore) continue;
            if (!next) next = std::make_shared<TSnapshot>(current);
            next->Users[row.UserId] = row.IssuedBefore;
        } else {
            if (known.Tokens.contains(row.Jti)) continue;
            if (!next) next = std::make_shared<TSnapshot>(current);
            next->Tokens[row.Jti] = row.ExpiresAt;
        }
    }
    // Tokens past their exp are refused by the token step anyway.
    if (!next && std::any_of(current.Tokens.begin(), current.Tokens.end(),
                             [&](const auto& token) { return token.second < now; }))
        next = std::make_shared<TSnapshot>(current);
    if (next) {
        std::erase_if(next->Tokens, [&](const auto& token) { return token.second < now; });
        FSnapshot.Publish(std::move(next));
    }
    // Only a look read to its end moves the mark, so a look that broke half-way is read again whole.
    FNewestMs = newest;
}

std::string TTokenRevocations::Problem() const {
    std::lock_guard guard(FStateLock);
    if (FProblem.empty())
        return FLastSuccess == std::chrono::steady_clock::time_point() ? "token revocations not read yet"
                                                                       : "";
    std::string since = "never refreshed";
    if (FLastSuccess != std::chrono::steady_clock::time_point())
        since = "last refreshed " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - FLastSuccess)
                                   .count()) +
                " s ago";
    return "token revocations " + since + ", the last known list is in force: " + FProblem;
}

size_t TTokenRevocations::Count() const {
    auto snapshot = FSnapshot.Load();
    return snapshot->Tokens.size() + snapshot->Users.size();
}

void TTokenRevocations::Run() {
    std::unique_lock lock(FStopLock);
    while (!FStopSignal.wait_for(lock, FInterval, [this] { return FStopping; })) {
        lock.unlock();
        Refresh();
        lock.lock();
    }
}

void NoteRevokedToken(const std::string& jti, int64_t expiresAt) {
    std::lock_guard guard(Registry().Lock);
    for (auto* list : Registry().Lists)
        list->Add(jti, expiresAt);
}

void StoreTokenRevocation(TDbConnection& connection, const std::string& jti, int64_t expiresAt) {
    Exec(connection,
         "INSERT IGNORE INTO token_revocations (jti, expires_at, created_ms) VALUES (:jti, :expires, " +
             NOW_MS + ")",
         {jti, static_cast<long long>(expiresAt)});
    Exec(connection, "DELETE FROM token_revocations WHERE expires_at < :now LIMIT 100",
         {static_cast<long long>(NowSeconds())});
}

void StoreUserRevocation(TDbConnection& connection, long long userId, std::optional<bool> disabled) {
    const long long validAfter = NowSeconds() + 1;
    Exec(connection, "START TRANSACTION");
    try {
        Exec(
            connection,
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
        Exec(connection, "COMMIT");
    } catch (...) {
        try {
            Exec(connection, "ROLLBACK");
        } catch (...) {
        }
        throw;
    }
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
        query.SetSQL(
            "SELECT disabled, tokens_valid_after, 0 AS second_factor FROM user_states WHERE user_id = :id");
        query.ParamByName("id").Value = userId;
        query.Open();
    }
    if (query.Eof()) return {};
    return {query.FieldByName("disabled").AsString() != "0", Int64Field(query, "tokens_valid_after"),
            query.FieldByName("second_factor").AsString() == "1"};
}

std::string TokenTablesProblem(TDbConnection& connection) {
    try {
        TDbQuery query(&connection);
        query.SetSQL("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                     "AND TABLE_NAME IN ('token_revocations', 'user_states', 'refresh_tokens')");
        query.Open();
        if (!query.Eof() && query.Fields()[0]->AsString() == "3") return "";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "tables of sql/tokens.sql (token_revocations, user_states, refresh_tokens) are missing: apply "
           "sql/tokens.sql to the database";
}
