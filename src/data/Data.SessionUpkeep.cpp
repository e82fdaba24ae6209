/*
 * Runs a background loop that purges old session rows and refreshes two session counts for the
 * metrics. Start launches Run, which calls Round and then sleeps for INTERVAL or until the
 * destructor wakes it. The connection and FProblem are used by that thread alone once it runs; the
 * counts cross to readers as atomics, and FStopping is guarded by FStopLock.
 */
#include "data/Data.SessionUpkeep.h"

#include "common/Common.Logging.h"
#include "data/Data.Module.h"
#include "data/uLibrary.h"

namespace {

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

TSessionUpkeep::TSessionUpkeep(const TDatabaseSettings& settings, int64_t maxSeconds,
                               std::function<void(const TSessionPurge&)> purged)
    : FMaxSeconds(maxSeconds), FPurged(std::move(purged)) {
    ApplyDatabaseSettings(FConnection, settings);
    // These limits also bound how long a stuck statement can hold up the destructor, which joins
    // the thread.
    FConnection.SetConnectTimeout(2);
    FConnection.SetReadTimeout(10);
    FConnection.SetWriteTimeout(10);
}

void TSessionUpkeep::Start() {
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
}

TSessionUpkeep::~TSessionUpkeep() {
    {
        // Set under the lock, or the flag could change between Run's check and its wait, and the
        // wake-up would be lost.
        std::lock_guard guard(FStopLock);
        FStopping = true;
    }
    FStopSignal.notify_all();
    if (FThread.joinable()) FThread.join();
}

bool TSessionUpkeep::TakeTurn() {
    DoExec(FConnection, "INSERT IGNORE INTO session_marks (name, mark) VALUES ('purge', 0)");
    // The first instance to come in an interval moves the mark; the others find it moved. A second
    // of slack keeps the turn with the instance that took it, whose rounds are an interval apart.
    TDbQuery take(&FConnection);
    // With INTERVAL at 5 and now at 1000, due is 996: a mark of 995 is taken and becomes 1000. An
    // instance coming at 1002 has due 998, finds 1000 and gets no turn.
    take.SetSQL("UPDATE session_marks SET mark = :now WHERE name = 'purge' AND mark <= :due");
    const int64_t now = NowSeconds();
    take.ParamByName("now").Value = static_cast<long long>(now);
    take.ParamByName("due").Value = static_cast<long long>(now - INTERVAL.count() + 1);
    return take.ExecSQL() > 0;
}

void TSessionUpkeep::Round() {
    // user_sessions alone first, so that the gauge holds without session_marks.
    FOpen.store(CountOpenSessions(FConnection, FMaxSeconds), std::memory_order_relaxed);
    if (TakeTurn()) {
        const TSessionPurge purged = PurgeSessions(FConnection, FMaxSeconds, MAX_BATCHES);
        if ((purged.Ended || purged.Expired) && FPurged) FPurged(purged);
    }
    FAdminEnded.store(AdminEndedSessions(FConnection), std::memory_order_relaxed);
}

void TSessionUpkeep::Run() {
    std::unique_lock lock(FStopLock);
    while (!FStopping) {
        // Released during the round so that the destructor can set the flag without waiting for
        // the database.
        lock.unlock();
        std::string problem;
        try {
            Round();
        } catch (const std::exception& e) {
            // The next round then starts on a new connection rather than one left in an unknown
            // state.
            FConnection.Disconnect();
            problem = e.what();
            if (problem.find("doesn't exist") != std::string::npos)
                problem += " (apply sql/tokens.sql to the database)";
        }
        // Only a change of the text is logged, so a lasting failure makes one line and recovery
        // another.
        if (problem != FProblem) {
            if (problem.empty())
                Logger().Log(1, "Session upkeep works again");
            else
                Logger().Log(2,
                             "Session upkeep failed (purge of user_sessions, session metrics): " + problem);
            FProblem = problem;
        }
        lock.lock();
        FStopSignal.wait_for(lock, INTERVAL, [this] { return FStopping; });
    }
}
