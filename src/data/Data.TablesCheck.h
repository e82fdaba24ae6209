#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "data/Data.Settings.h"
#include "platform/db/Db.Connection.h"

// A check of tables of sql/tokens.sql for health/ready: the problem its function finds on a
// connection of its own (two-second timeouts), asked of the database at most every 10 seconds while
// the tables are there and every second while they are not, so that the upgrade step shows at once;
// "" while the database cannot be reached, which the database check reports.
class TTablesCheck {
public:
    using TProblemOf = std::function<std::string(TDbConnection&)>;
    explicit TTablesCheck(TProblemOf problemOf) : FProblemOf(std::move(problemOf)) {}
    std::string Problem(const TDatabaseSettings& settings);

private:
    const TProblemOf FProblemOf;
    std::mutex FLock;
    std::chrono::steady_clock::time_point FAsked;
    std::string FProblem;
    bool FKnown = false;
};
