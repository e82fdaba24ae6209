#include "services/Auth.RecordPresence.h"

#include <chrono>
#include <map>
#include <mutex>

#include "common/Common.Logging.h"
#include "data/uLibrary.h"

namespace {

// Whether the users table of the database in use holds Argon2id records: then an unknown name is
// verified against the dummy record, so that its refusal takes as long as that of a wrong hash. A
// table of legacy hashes only keeps the fast refusal for both. Once records are seen the answer
// stays yes for the process; a no is asked of the database again at most every few seconds.
class TRecordPresence {
public:
    static constexpr auto RECHECK = std::chrono::seconds(10);

    bool Known(const std::string& database) {
        std::lock_guard lock(FLock);
        return FState[database].Seen;
    }
    void MarkSeen(const std::string& database) {
        std::lock_guard lock(FLock);
        FState[database].Seen = true;
    }
    // True when the caller should ask the database now (and notes that it asks).
    bool DueForCheck(const std::string& database) {
        std::lock_guard lock(FLock);
        auto& state = FState[database];
        const auto now = std::chrono::steady_clock::now();
        if (state.Seen || (state.Asked && now - state.LastAsked < RECHECK)) return false;
        state.Asked = true;
        state.LastAsked = now;
        return true;
    }

private:
    struct TState {
        bool Seen = false;
        bool Asked = false;
        std::chrono::steady_clock::time_point LastAsked;
    };
    std::mutex FLock;
    std::map<std::string, TState> FState;
};

TRecordPresence& RecordPresence() {
    static TRecordPresence presence;
    return presence;
}

// The database in use, as the settings name it.
std::string DatabaseKey(const TDatabaseSettings& settings) {
    return settings.Server + ":" + std::to_string(settings.Port) + "/" + settings.Database;
}

const std::string RECORD_LOOKUP = "SELECT user_id FROM users WHERE user_password LIKE '$argon2id$%' LIMIT 1";

} // namespace

bool TableHoldsRecords(TAuthDatabase& db, const TDatabaseSettings& settings) {
    const std::string database = DatabaseKey(settings);
    if (RecordPresence().Known(database)) return true;
    if (!RecordPresence().DueForCheck(database)) return false;
    try {
        TDbQuery query(&db.Connection);
        DoQuery(query, RECORD_LOOKUP);
        if (query.Eof()) return false;
    } catch (const std::exception& e) {
        Logger().Log(5, std::string("TAuthService.Login - record lookup failed: ") + e.what());
        return false;
    }
    RecordPresence().MarkSeen(database);
    return true;
}

void MarkRecordsSeen(const TDatabaseSettings& settings) {
    RecordPresence().MarkSeen(DatabaseKey(settings));
}
