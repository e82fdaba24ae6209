/*
 * Repeats database work when the failure allows it, at two levels. RunStatement repeats a single
 * statement on a fresh session after the server went away, at most once. RetryOnDeadlock repeats a
 * caller's whole transaction, and both pass on the failures they do not cover.
 */
#include "platform/db/Db.Retry.h"

#include "platform/db/Db.Connection.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <atomic>
#include <exception>

static_assert(ER_LOCK_DEADLOCK_CODE == ER_LOCK_DEADLOCK);

namespace {

std::atomic<unsigned long long> gStatementRetries{0};

TDbLink& ConnectedLink(TDbConnection* connection) {
    if (!connection) throw EDatabaseError("The query has no connection");
    connection->Connect();
    return *connection->Link();
}

} // namespace

unsigned long long DbStatementRetries() {
    return gStatementRetries.load(std::memory_order_relaxed);
}

void RetryOnDeadlock(const std::function<void()>& transaction, int attempts) {
    for (int attempt = 1;; ++attempt) {
        try {
            transaction();
            return;
        } catch (const EDatabaseError& e) {
            // With attempts at 3, two deadlocks are swallowed and the third is thrown. The first
            // run takes place even when attempts is 0.
            if (e.ServerError() != ER_LOCK_DEADLOCK_CODE || attempt >= attempts) throw;
        }
    }
}

void RunStatement(TDbConnection* connection, const std::string& sql,
                  const std::function<void(TStatement&)>& run) {
    const bool openBefore = connection && connection->Connected();
    TDbLink* link = &ConnectedLink(connection);
    // Decided before the run, because a failing statement sets Dirty itself and would then rule
    // out its own retry.
    const bool mayRetry = (openBefore || link->Reused) && !link->Dirty && LeavesSessionAlone(sql);
    std::exception_ptr lost;
    try {
        TStatement st(*link, sql);
        run(st);
        return;
    } catch (const EDatabaseError&) {
        if (!mayRetry || !link->Failed ||
            (link->FailedWith != CR_SERVER_LOST && link->FailedWith != CR_SERVER_GONE_ERROR))
            throw;
        lost = std::current_exception();
    }
    gStatementRetries.fetch_add(1, std::memory_order_relaxed);
    try {
        connection->Reopen();
    } catch (const EDatabaseError&) {
        std::rethrow_exception(lost); // no server answered: the caller sees the first failure
    }
    TStatement st(*connection->Link(), sql);
    run(st);
}
