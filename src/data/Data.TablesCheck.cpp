/*
 * Answers whether tables are in place from a remembered result and asks the database only when
 * that has aged; other callers wait on FLock meanwhile.
 */
#include "data/Data.TablesCheck.h"

#include "data/Data.Module.h"

std::string TTablesCheck::Problem(const TDatabaseSettings& settings) {
    std::lock_guard lock(FLock);
    const auto now = std::chrono::steady_clock::now();
    if (FKnown && now - FAsked < (FProblem.empty() ? std::chrono::seconds(10) : std::chrono::seconds(1)))
        return FProblem;
    FAsked = now;
    FKnown = true;
    try {
        TDbConnection connection;
        ApplyDatabaseSettings(connection, settings);
        connection.SetConnectTimeout(2);
        connection.SetReadTimeout(2);
        connection.Connect();
        FProblem = FProblemOf(connection);
    } catch (const std::exception&) {
        // Not remembered, so the next call tries the database again without waiting out an
        // interval.
        FProblem.clear();
        FKnown = false;
    }
    return FProblem;
}
