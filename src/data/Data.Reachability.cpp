#include "data/Data.Reachability.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/Common.Logging.h"
#include "platform/db/Db.Connection.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TEntry {
    bool Known = false;
    std::string Failure; // empty: the last attempt connected
    TClock::time_point Checked;
    bool Probing = false;
    TClock::time_point ProbeStarted;
    // Calls that found nothing known in time, by module name: the probe logs their lines if it fails.
    std::map<std::string, int> Pending;
};

struct TTable {
    std::mutex Lock;
    std::condition_variable ProbeDone;
    std::map<std::string, TEntry> Entries;
};

// Advanced, under the table's lock, whenever what Report answers from an entry may change (an
// outcome recorded, a probe started), so that a thread may answer again from what it saw last while
// nothing has changed and that is still fresh, without the lock every module would take.
std::atomic<uint64_t> gChanges{0};

// What the calling thread saw last: an entry that was fresh and answered from as it was.
struct TSeen {
    std::string Key;
    uint64_t Changes = 0;
    TClock::time_point Checked;
    std::string Failure;
    bool Valid = false;
};
thread_local TSeen seen;

// Never destroyed: a probe may still run when the process ends.
TTable& Table() {
    static TTable* table = new TTable;
    return *table;
}

void LogFailure(const std::string& moduleMethod, const std::string& failure) {
    Logger().Log(2, "--" + moduleMethod + " -Error connecting to database: " + failure);
}

void RecordLocked(TEntry& entry, std::string failure) {
    gChanges.fetch_add(1);
    entry.Known = true;
    entry.Failure = std::move(failure);
    entry.Checked = TClock::now();
}

std::unique_ptr<TDbConnection> ProbeConnection(const TDbConnection& from) {
    auto probe = std::make_unique<TDbConnection>();
    probe->LoginPrompt = false;
    probe->CopySettings(from);
    return probe;
}

void StartProbe(const std::string& key, const TDbConnection& connection) {
    std::thread([key, probe = ProbeConnection(connection)] {
        std::string failure;
        try {
            probe->Connect();
            probe->Disconnect();
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) failure = "unknown error";
        }
        std::map<std::string, int> pending;
        {
            std::lock_guard lock(Table().Lock);
            TEntry& entry = Table().Entries[key];
            RecordLocked(entry, failure);
            entry.Probing = false;
            pending = std::move(entry.Pending);
            entry.Pending.clear();
        }
        Table().ProbeDone.notify_all();
        if (failure.empty()) return;
        for (const auto& [moduleMethod, count] : pending)
            for (int i = 0; i < count; ++i)
                LogFailure(moduleMethod, failure);
    }).detach();
}

} // namespace

namespace DbReachability {

void Record(const TDbConnection& connection, const std::string& failure) {
    const std::string key = connection.Settings().Key();
    std::lock_guard lock(Table().Lock);
    RecordLocked(Table().Entries[key], failure);
}

void Report(const TDbConnection& connection, const std::string& moduleMethod) {
    const std::string key = connection.Settings().Key();
    if (seen.Valid && seen.Changes == gChanges.load() && TClock::now() - seen.Checked < FRESH &&
        seen.Key == key) {
        // Nothing changed since and still fresh: the locked way would answer the same.
        if (!seen.Failure.empty()) LogFailure(moduleMethod, seen.Failure);
        return;
    }
    std::string failure;
    {
        std::unique_lock lock(Table().Lock);
        TEntry& entry = Table().Entries[key];
        auto fresh = [&] { return entry.Known && TClock::now() - entry.Checked < FRESH; };
        if (!fresh()) {
            if (!entry.Probing) {
                gChanges.fetch_add(1);
                entry.Probing = true;
                entry.ProbeStarted = TClock::now();
                StartProbe(key, connection);
            }
            Table().ProbeDone.wait_until(lock, entry.ProbeStarted + BUDGET, [&] { return !entry.Probing; });
        }
        if (!entry.Known || (entry.Probing && entry.Failure.empty())) {
            ++entry.Pending[moduleMethod];
            return;
        }
        failure = entry.Failure;
        seen.Valid = fresh() && !entry.Probing;
        if (seen.Valid) {
            seen.Key = key;
            seen.Changes = gChanges.load();
            seen.Checked = entry.Checked;
            seen.Failure = failure;
        }
    }
    if (!failure.empty()) LogFailure(moduleMethod, failure);
}

} // namespace DbReachability
