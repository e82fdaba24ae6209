#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "data/Data.Sessions.h"
#include "data/Data.Settings.h"
#include "platform/db/Db.Connection.h"

// The upkeep of user_sessions with [Security] Sessions on: a thread with a connection of its own
// that, at Start and then every INTERVAL, takes its turn to purge when no other instance took it in
// the last interval (session_marks' "purge" moved to now: one instance at a time), purges then
// (PurgeSessions, at most MAX_BATCHES statements of each kind), and reads the number of open
// sessions and the admin's total for the metrics, so that a scrape never asks the database. A
// round that fails is logged once, and the next one tries again.
class TSessionUpkeep {
public:
    static constexpr std::chrono::seconds INTERVAL{5};
    static constexpr int MAX_BATCHES = 50;

    // maxSeconds: [Security] SessionMaxDays in seconds. purged: told of every purge that deleted
    // rows, on the upkeep's thread.
    TSessionUpkeep(const TDatabaseSettings& settings, int64_t maxSeconds,
                   std::function<void(const TSessionPurge&)> purged);
    ~TSessionUpkeep(); // stops the thread, after the round in progress
    TSessionUpkeep(const TSessionUpkeep&) = delete;
    TSessionUpkeep& operator=(const TSessionUpkeep&) = delete;

    // Starts the thread, whose first round runs at once.
    void Start();

    // As the last round read them; 0 before.
    long long OpenSessions() const { return FOpen.load(std::memory_order_relaxed); }
    long long AdminEnded() const { return FAdminEnded.load(std::memory_order_relaxed); }

private:
    void Run();
    void Round();    // raises what the statements raise
    bool TakeTurn(); // whether this instance purges now

    TDbConnection FConnection;
    int64_t FMaxSeconds;
    std::function<void(const TSessionPurge&)> FPurged;
    std::atomic<long long> FOpen{0};
    std::atomic<long long> FAdminEnded{0};
    std::string FProblem; // of the last round, "" when it succeeded
    std::mutex FStopLock;
    std::condition_variable FStopSignal;
    bool FStopping = false;
    std::thread FThread;
};
