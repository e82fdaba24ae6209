/*
 * Tests how data modules use the connection pool and the connection settings. A module borrows a
 * connection when created and gives it back when freed, so the server session outlives the module
 * and serves the next one. When none becomes free in time, or the TLS settings cannot be met, the
 * module stays unconnected and logs why. Each case applies its settings before creating modules.
 */
#include "data/Auth.Database.h"

#include "data/Api.Database.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Pool.h"
#include "support/CapturedLog.h"
#include "support/DatabaseSettings.h"
#include "support/OwnFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using Entries = std::vector<std::pair<int, std::string>>;

TEST(DataModulePool, ModulesBorrowAndGiveBackWithTheLogLinesOfTheirOwnConnections) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    // With a single connection and a wait of 200 ms, the second module below is sure to run out of
    // time while the first still lives.
    UseTestSettings("PoolSize=1\nPoolWaitMs=200\n");
    TDbConnection monitor;
    UseTestDatabase(monitor);
    std::string session;
    {
        TAuthDatabase first(TestDatabaseSettings());
        ASSERT_TRUE(first.Connection.Connected());
        session = SessionId(first.Connection);
        DoQuery(first.uqUser, "SELECT user_id, user_name, user_password FROM users WHERE user_name = :n",
                {"-"});
        // A module of another class competes for the same connection, so the pool is shared
        // between the classes.
        TApiDatabase waiting(TestDatabaseSettings()); // the only connection is lent
        EXPECT_FALSE(waiting.Connection.Connected());
        EXPECT_EQ(
            log->Entries(),
            (Entries{{5, "TAuthDatabase.DataModuleCreate"},
                     {5, "TApiDatabase.DataModuleCreate"},
                     {2, "--TApiDatabase.DataModuleCreate -Error connecting to database: No pooled database "
                         "connection became free within 200 ms (all 1 are in use)"}}));
    }
    EXPECT_TRUE(SessionAlive(monitor, session)); // given back, not closed
    TApiDatabase next(TestDatabaseSettings());
    // The same session id shows that the connection was reused and not opened anew.
    EXPECT_EQ(SessionId(next.Connection), session);
    // The three lines from above plus the creation line of next; giving back and borrowing again
    // add none.
    EXPECT_EQ(log->Entries().size(), 4u);
}

TEST(DataModulePool, TimeoutsAndTlsComeFromTheSettings) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    // The variable may be unset, and building a string from a null pointer is undefined, so that
    // case becomes an empty path.
    const std::string ca = std::getenv("BDS_DB_TLS_CA") ? std::getenv("BDS_DB_TLS_CA") : "";
    struct Case {
        std::string settings;
        const char* failure; // the end of the module's error line; none: connects
    };
    const Case cases[] = {
        {"Tls=required\nTlsCa=" + ca + "\nReadTimeout=1\n", nullptr},
        {"Tls=required\nTlsCa=/etc/ssl/certs/ca-certificates.crt\n", "certificate"},
        {"Tls=maybe\n", "Invalid database TLS setting \"maybe\" (off, preferred or required)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // Drops the lines of the previous case, so that the count and texts[1] below belong to
        // this module alone.
        log->Clear();
        UseTestSettings(c.settings);
        TApiDatabase db(TestDatabaseSettings());
        const auto texts = log->Texts();
        if (c.failure) {
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_NE(texts[1].find(c.failure), std::string::npos) << texts[1];
            EXPECT_THROW(TApiDatabase::ExecSQL(TestDatabaseSettings(), "DO 1"),
                         EDatabaseError); // the retry fails the same way
            continue;
        }
        ASSERT_TRUE(db.Connection.Connected()) << texts.back();
        db.Query1.SetSQL("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        db.Query1.Open();
        // The second column holds the cipher's name, which is empty on an unencrypted session.
        EXPECT_NE(db.Query1.Fields()[1]->AsString(), "");
        const auto start = std::chrono::steady_clock::now();
        // The statement would take four seconds but ReadTimeout is one. Failing in under three
        // seconds shows that the timeout ended the wait, not the end of the sleep.
        db.Query2.SetSQL("SELECT SLEEP(4)");
        EXPECT_THROW(db.Query2.Open(), EDatabaseError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

} // namespace
