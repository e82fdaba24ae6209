/*
 * Exercises the lending of database sessions from a shared pool: its size limit, the reset of a
 * changed session, the wait for a free one, and recovery from broken sessions or a stopped server.
 * A TPooled connection borrows on Connect and gives back on Disconnect or when its block ends, so
 * the nested blocks mark where one loan stops and the next may start. Sessions are mostly told
 * apart by the server's connection id. In a pool of size 1, the next loan can meet only the same
 * session or a replacement for it.
 */
#include "platform/db/Db.Pool.h"

#include "platform/db/Db.Query.h"
#include "platform/db/Db.Retry.h"
#include "support/DatabaseSettings.h"
#include "support/PrivateDatabase.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

void UsePrivate(TDbConnection& c, const TPrivateDatabase& server) {
    c.SetServer("127.0.0.1");
    c.SetPort(server.Port());
    c.SetDatabase(TPrivateDatabase::DATABASE);
    c.SetUsername(TPrivateDatabase::USER);
    c.SetPassword(server.Password());
}

// A connection that borrows from the pool, as a database module's does: to the test database or to
// a private one.
struct TPooled : TDbConnection {
    explicit TPooled(const std::shared_ptr<TDbPool>& pool, const TPrivateDatabase* server = nullptr) {
        if (server)
            UsePrivate(*this, *server);
        else
            UseTestDatabase(*this);
        SetPool(pool);
    }
};

std::string Sql(TDbConnection& c, const std::string& sql) {
    return AdminQuery(c, sql);
}

void Exec(TDbConnection& c, const std::string& sql) {
    TDbQuery q(&c);
    q.SetSQL(sql);
    q.ExecSQL();
}

TEST(DbPool, HandsOutAtMostItsSizeUnderSixtyFourConcurrentCalls) {
    // 64 threads borrow three times each, 192 loans in all. With four sessions and about 10 ms a
    // loan, that takes roughly half a second, far below the 30 s wait, so no borrower should time
    // out.
    auto pool = std::make_shared<TDbPool>(4, 30s);
    std::mutex mutex;
    std::set<std::string> sessions;
    std::atomic<int> lent{0}, mostLent{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 64; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                try {
                    TPooled c(pool);
                    c.Connect();
                    const int now = ++lent;
                    // Raises mostLent to now unless another thread has stored more. A failed
                    // exchange reloads m: if now is 3, m was 2 and a rival has stored 4, the loop
                    // ends and the 4 stays.
                    for (int m = mostLent; now > m && !mostLent.compare_exchange_weak(m, now);) {
                    }
                    const std::string id = Sql(c, "SELECT CONNECTION_ID()");
                    // Holds the session long enough for the loans of different threads to overlap;
                    // otherwise the peak could stay low and the limit would hardly be tested.
                    Sql(c, "SELECT SLEEP(0.01)");
                    // Counted down while the session is still held. If c gave it back first,
                    // another thread could count the same session before this one was subtracted,
                    // and mostLent could exceed 4 without a fault in the pool.
                    --lent;
                    std::lock_guard lock(mutex);
                    sessions.insert(id);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(mostLent, 4);
    EXPECT_LE(pool->OpenCount(), 4u);
    EXPECT_LE(sessions.size(), 4u);
    // All threads have ended and their connections are gone, so each session still open must be
    // idle; a difference would mean a loan that was never given back.
    EXPECT_EQ(pool->IdleCount(), pool->OpenCount());
}

TEST(DbPool, ResetsTheSessionAfterACallThatChangedItAndKeepsStatementsOtherwise) {
    auto pool = std::make_shared<TDbPool>(1, 5s);
    // The server's number of the statement the lookup ran with; a new one after every prepare.
    auto lookup = [](TDbConnection& c) {
        TDbQuery q(&c);
        q.SetSQL("SELECT user_id FROM users WHERE user_name = :name LIMIT 1");
        q.ParamByName("name").Value = std::string("nobody");
        q.Open();
        // Takes the last entry of the link's statements, so it has to be read before another
        // statement runs on that link.
        return c.Link()->Statements.back().second->stmt_id;
    };
    std::string session;
    {
        TPooled c(pool);
        c.Connect();
        session = Sql(c, "SELECT CONNECTION_ID()");
        EXPECT_EQ(lookup(c), lookup(c));
        const size_t kept = c.Link()->Statements.size();
        Exec(c, "SELECT 1 FROM users"); // a result nobody reads is discarded with its statement
        EXPECT_EQ(c.Link()->Statements.size(), kept);
        Exec(c, "SET @carried = 42");
        Exec(c, "CREATE TEMPORARY TABLE carried (a INT)");
    }
    {
        TPooled c(pool);
        c.Connect();
        EXPECT_EQ(Sql(c, "SELECT CONNECTION_ID()"), session); // the same session, reset
        EXPECT_EQ(Sql(c, "SELECT @carried IS NULL"), "1");
        EXPECT_THROW(Sql(c, "SELECT * FROM carried"), EDatabaseError);
    }
    // The block before read a user variable, which also counts as touching the session. The final
    // count of 1 shows that the statements of the earlier blocks are gone and only this lookup is
    // kept.
    unsigned long statement = 0;
    {
        TPooled c(pool);
        c.Connect();
        statement = lookup(c);
    }
    {
        TPooled c(pool);
        c.Connect();
        EXPECT_EQ(lookup(c), statement); // kept across calls that changed nothing
        EXPECT_EQ(c.Link()->Statements.size(), 1u);
    }
}

TEST(DbPool, AnIdleSessionIsLentAgainAsItIsWithAndWithoutTls) {
    const char* ca = std::getenv("BDS_DB_TLS_CA");
    ASSERT_TRUE(ca && *ca) << "BDS_DB_TLS_CA is not set: run the tests through scripts/test";
    for (const TDbTls tls : {TDbTls::Off, TDbTls::Required}) {
        SCOPED_TRACE(static_cast<int>(tls));
        // Each TLS mode has a pool of its own, so call 0 has to open a session and the two later
        // calls are compared with it.
        auto pool = std::make_shared<TDbPool>(1, 5s);
        std::chrono::steady_clock::time_point opened;
        for (int call = 0; call < 3; ++call) {
            TPooled c(pool);
            c.SetTls(tls);
            c.SetTlsCa(ca);
            c.Connect(); // a call that runs no statement, as TestApi's
            // The opening time identifies the session without running a statement, which would
            // defeat the point of a call that runs none.
            if (call == 0) opened = c.Link()->Opened;
            EXPECT_EQ(c.Link()->Opened, opened) << "call " << call << " got a new session";
        }
    }
}

TEST(DbPool, AnEmptyPoolMakesTheBorrowerWaitAndThenFailsWithItsOwnMessage) {
    auto pool = std::make_shared<TDbPool>(1, 300ms);
    TPooled holder(pool);
    holder.Connect();
    // The counter comes from a free function and not from this pool, so the test compares its
    // growth and not its absolute value.
    const auto timeouts = DbPoolWaitTimeouts();
    TPooled waiter(pool);
    const auto start = std::chrono::steady_clock::now();
    try {
        waiter.Connect();
        ADD_FAILURE() << "borrowed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "No pooled database connection became free within 300 ms (all 1 are in use)");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(DbPoolWaitTimeouts(), timeouts + 1);

    // A connection given back while the other waits is taken at once.
    std::thread release([&] {
        // 100 ms lies well inside the 300 ms that waiter is ready to wait, so the Connect below
        // succeeds only if it notices the session coming back.
        std::this_thread::sleep_for(100ms);
        holder.Disconnect();
    });
    waiter.Connect();
    release.join();
    EXPECT_TRUE(waiter.Connected());
}

TEST(DbPool, ASessionThatBrokeDuringACallIsClosedNotGivenBack) {
    auto pool = std::make_shared<TDbPool>(1, 5s);
    std::string first;
    {
        TPooled c(pool);
        // The server sleeps longer than the client is willing to read, so the statement fails
        // while the session is lent and its answer is still outstanding. Lent again, such a
        // session could hand that late answer to the next caller.
        c.SetReadTimeout(1);
        c.Connect();
        first = Sql(c, "SELECT CONNECTION_ID()");
        EXPECT_THROW(Sql(c, "SELECT SLEEP(4)"), EDatabaseError);
    }
    EXPECT_EQ(pool->OpenCount(), 0u);
    TPooled next(pool);
    next.Connect();
    EXPECT_NE(Sql(next, "SELECT CONNECTION_ID()"), first);
}

// On a server of the test's own, without TLS: sessions killed there, and the server stopped and
// started again under a pool that lives on.
TEST(DbPool, SurvivesKilledSessionsAndARestartedServer) {
    TPrivateDatabase server(/*tls=*/false);
    auto pool = std::make_shared<TDbPool>(2, 5s);
    // Has no pool, so it takes neither of the two places and can kill pooled sessions from
    // outside.
    TDbConnection monitor;
    UsePrivate(monitor, server);
    monitor.Connect();

    {
        SCOPED_TRACE("TLS required against a server without TLS");
        TDbConnection c;
        UsePrivate(c, server);
        c.SetTls(TDbTls::Required);
        c.SetTlsCa(std::getenv("BDS_DB_TLS_CA") ? std::getenv("BDS_DB_TLS_CA") : "");
        try {
            c.Connect();
            ADD_FAILURE() << "connected without TLS";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(e.Message().find("SSL is required, but the server does not support it"),
                      std::string::npos)
                << e.Message();
        }
    }
    std::string session;
    {
        TPooled c(pool, &server);
        c.Connect();
        session = Sql(c, "SELECT CONNECTION_ID()");
    }
    {
        SCOPED_TRACE("killed between calls");
        Exec(monitor, "KILL " + session);
        ASSERT_FALSE(SessionAlive(monitor, session));
        TPooled c(pool, &server);
        c.Connect();
        const std::string replaced = Sql(c, "SELECT CONNECTION_ID()");
        EXPECT_NE(replaced, session);
        EXPECT_EQ(Sql(c, "SELECT COUNT(*) >= 0 FROM users"), "1");
    }
    const std::string plain = "SELECT user_name FROM users ORDER BY user_id LIMIT 1";
    const std::string expected = Sql(monitor, plain);
    // Reads the id the client library already holds. A query for it would go over the killed
    // session and could itself set off the retry that is being counted.
    auto idOf = [](TDbConnection& c) { return std::to_string(mysql_thread_id(c.Handle())); };
    {
        SCOPED_TRACE("killed while lent: a plain SELECT runs again on a new session, a write does not");
        const unsigned long long retries = DbStatementRetries();
        TPooled c(pool, &server);
        c.Connect();
        const std::string lent = idOf(c);
        Exec(monitor, "KILL " + lent);
        ASSERT_FALSE(SessionAlive(monitor, lent));
        EXPECT_EQ(Sql(c, plain), expected);
        EXPECT_NE(idOf(c), lent);
        EXPECT_EQ(DbStatementRetries(), retries + 1);

        const std::string second = idOf(c);
        Exec(monitor, "KILL " + second);
        ASSERT_FALSE(SessionAlive(monitor, second));
        // After a lost connection the client can't tell whether a write took effect, so running it
        // again could apply it twice. The error reaches the caller and the retry count stays where
        // it was.
        EXPECT_THROW(Exec(c, "UPDATE users SET user_name = user_name WHERE user_id = 0"), EDatabaseError);
        EXPECT_EQ(DbStatementRetries(), retries + 1);
    }
    EXPECT_EQ(pool->OpenCount(), 0u); // the broken sessions were closed, not given back
    {
        SCOPED_TRACE("killed while its SELECT waits for a table lock");
        TDbConnection locker;
        UsePrivate(locker, server);
        locker.Connect();
        TPooled c(pool, &server);
        c.Connect();
        const std::string lent = idOf(c);
        // Makes the SELECT of the other thread wait on the server, so that the KILL strikes a
        // statement already under way and not an idle session.
        Exec(locker, "LOCK TABLES users WRITE");
        std::string answer;
        bool failed = false;
        std::thread call([&] {
            // An exception that left the thread's function would end the whole test program, so it
            // is noted here and checked after the join.
            try {
                answer = Sql(c, plain);
            } catch (const EDatabaseError&) {
                failed = true;
            }
        });
        const std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + lent +
                                    " AND STATE LIKE '%lock%'";
        // Waits until the server reports the SELECT as blocked, for at most 200 rounds of 25 ms,
        // about 5 s.
        for (int i = 0; i < 200 && Sql(monitor, waiting) != "1"; ++i)
            std::this_thread::sleep_for(25ms);
        // The order matters. Unlocking first could let the SELECT finish before the KILL, and
        // joining before the unlock would hang, because the repeated SELECT needs the same table.
        Exec(monitor, "KILL " + lent);
        Exec(locker, "UNLOCK TABLES");
        call.join();
        EXPECT_FALSE(failed);
        EXPECT_EQ(answer, expected);
    }
    {
        SCOPED_TRACE("restarted");
        // Both places are lent before the server stops: downLent runs its statement while the
        // server is down, upLent only once it is back.
        TPooled downLent(pool, &server), upLent(pool, &server);
        downLent.Connect();
        upLent.Connect();
        monitor.Disconnect();
        server.Stop();
        EXPECT_THROW(Sql(downLent, plain), EDatabaseError); // the fresh session finds no server either
        for (int call = 0; call < 2; ++call) {
            TPooled c(pool, &server);
            EXPECT_THROW(
                {
                    c.Connect();
                    Sql(c, "SELECT 1");
                },
                EDatabaseError);
        }
        server.Start();
        EXPECT_EQ(Sql(upLent, plain), expected); // lent before the restart, answered after it
        for (int call = 0; call < 3; ++call) {
            TPooled c(pool, &server);
            c.Connect();
            EXPECT_EQ(Sql(c, "SELECT 1"), "1");
        }
        EXPECT_LE(pool->OpenCount(), 2u);
    }
}

} // namespace
