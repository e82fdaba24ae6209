#include "platform/db/Db.Retry.h"

#include "platform/db/Db.Connection.h"
#include "platform/db/Db.Query.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// A transaction the server rolls back as a deadlock: the server's error number carried in
// EDatabaseError, and the transaction run again until it goes through.
namespace {

void Exec(TDbConnection& connection, const std::string& sql) {
    TDbQuery query(&connection);
    query.SetSQL(sql);
    query.ExecSQL();
}

// Two transactions that update two rows of an InnoDB table in opposite order, each run through
// RetryOnDeadlock; both take their first row before either asks for its second, so the first runs
// form a lock wait cycle and the server rolls one of them back.
TEST(RetryOnDeadlock, TheServersDeadlockIsCarriedAndTheLoserRunsAgain) {
    const std::string table = "bds_deadlock_" + std::to_string(getpid());
    TDbConnection setup;
    UseTestDatabase(setup);
    Exec(setup, "DROP TABLE IF EXISTS " + table);
    Exec(setup, "CREATE TABLE " + table + " (id INT PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB");
    Exec(setup, "INSERT INTO " + table + " VALUES (1, 0), (2, 0)");

    std::latch firstRowsTaken(2);
    std::mutex lock;
    std::vector<std::pair<unsigned, std::string>> failures;
    std::atomic<int> runs{0};
    auto side = [&](int first, int second) {
        TDbConnection connection;
        UseTestDatabase(connection);
        bool firstRun = true;
        try {
            RetryOnDeadlock([&] {
                ++runs;
                try {
                    Exec(connection, "START TRANSACTION");
                    Exec(connection,
                         "UPDATE " + table + " SET n = n + 1 WHERE id = " + std::to_string(first));
                    if (firstRun) {
                        firstRun = false;
                        firstRowsTaken.arrive_and_wait();
                    }
                    Exec(connection,
                         "UPDATE " + table + " SET n = n + 1 WHERE id = " + std::to_string(second));
                    Exec(connection, "COMMIT");
                } catch (const EDatabaseError& e) {
                    std::lock_guard guard(lock);
                    failures.emplace_back(e.ServerError(), e.Message());
                    Exec(connection, "ROLLBACK");
                    throw;
                }
            });
        } catch (const std::exception& e) {
            std::lock_guard guard(lock);
            failures.emplace_back(~0u, e.what());
        }
    };
    std::thread one(side, 1, 2), other(side, 2, 1);
    one.join();
    other.join();

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, ER_LOCK_DEADLOCK_CODE);
    EXPECT_EQ(failures[0].second, "Deadlock found when trying to get lock; try restarting transaction");
    EXPECT_EQ(runs.load(), 3);
    // Both transactions went through in the end: each row counted twice.
    EXPECT_EQ(AdminQuery(setup, "SELECT GROUP_CONCAT(n ORDER BY id) FROM " + table), "2,2");
    Exec(setup, "DROP TABLE " + table);
}

// Which failures are run again, and how often: only a deadlock, up to the attempts in all.
TEST(RetryOnDeadlock, RunsAgainOnlyOnADeadlockAndGivesUpAfterTheAttempts) {
    struct TCase {
        const char* Name;
        std::vector<unsigned> Failures; // server error numbers of the runs that fail, in order
        int Attempts;
        int Runs;
        bool Raises;
    };
    const std::vector<TCase> cases = {
        {"no failure", {}, 3, 1, false},
        {"two deadlocks, then through", {1213, 1213}, 3, 3, false},
        {"a deadlock every time", {1213, 1213, 1213, 1213}, 3, 3, true},
        {"one attempt only", {1213}, 1, 1, true},
        {"a lock wait timeout", {1205}, 3, 1, true},
        {"a client failure", {0}, 3, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        int runs = 0;
        auto transaction = [&] {
            const size_t run = static_cast<size_t>(runs++);
            if (run < c.Failures.size()) throw EDatabaseError("failed", c.Failures[run]);
        };
        if (c.Raises) {
            try {
                RetryOnDeadlock(transaction, c.Attempts);
                ADD_FAILURE() << "went through";
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.ServerError(), c.Failures[static_cast<size_t>(runs - 1)]);
            }
        } else {
            EXPECT_NO_THROW(RetryOnDeadlock(transaction, c.Attempts));
        }
        EXPECT_EQ(runs, c.Runs);
    }
    // Another failure passes through at once.
    int runs = 0;
    EXPECT_THROW(RetryOnDeadlock([&] {
                     ++runs;
                     throw std::runtime_error("refused");
                 }),
                 std::runtime_error);
    EXPECT_EQ(runs, 1);
}

} // namespace
