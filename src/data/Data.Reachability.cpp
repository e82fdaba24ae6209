#include "data/Data.Reachability.h"

#include <condition_variable>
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

// Never destroyed: a probe may still run when the process ends.
TTable& Table() {
    static TTable* table = new TTable;
    return *table;
}

void LogFailure(const std::string& moduleMethod, const std::string& failure) {
    Logger().Log(2, "--" + moduleMethod + " -Error connecting to database: " + failure);
}

void RecordLocked(TEntry& entry, std::string failure) {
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
    std::string failure;
    {
        std::unique_lock lock(Table().Lock);
        TEntry& entry = Table().Entries[key];
        auto fresh = [&] { return entry.Known && TClock::now() - entry.Checked < FRESH; };
        if (!fresh()) {
            if (!entry.Probing) {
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
    }
    if (!failure.empty()) LogFailure(moduleMethod, failure);
}

} // namespace DbReachability
