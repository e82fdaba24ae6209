/*
 * Tests the API's database module against a real test database. Creating a module logs a line and
 * connects, its two queries share that connection, and freeing it ends the session. The static
 * ExecSQL goes through a module of its own for each call. A second connection, the monitor, looks
 * at sessions and rows from outside. Settings must be in place before a module is created, since
 * it connects at once.
 */
#include "data/Api.Database.h"

#include "support/CapturedLog.h"
#include "support/DatabaseSettings.h"
#include "support/OwnFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(ApiDatabase, ConnectsAtCreationAndBothQueriesUseItsConnection) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    UseTestSettings();
    TDbConnection monitor;
    UseTestDatabase(monitor);
    std::string session;
    {
        TApiDatabase db(TestDatabaseSettings());
        EXPECT_EQ(log->Entries(),
                  (std::vector<std::pair<int, std::string>>{{5, "TApiDatabase.DataModuleCreate"}}));
        ASSERT_TRUE(db.Connection.Connected());
        session = SessionId(db.Connection);
        for (TDbQuery* q : {&db.Query1, &db.Query2}) {
            EXPECT_EQ(q->SQL(), "");
            // The server reports which session runs the query, so equal ids prove that neither
            // query opened a connection of its own.
            q->SetSQL("SELECT CONNECTION_ID()");
            q->Open();
            EXPECT_EQ(q->Fields()[0]->AsString(), session);
        }
    }
    EXPECT_FALSE(SessionAlive(monitor, session));
    EXPECT_EQ(log->Entries().size(), 1u); // freeing logs nothing
}

TEST(ApiDatabase, ExecSqlRunsOnATemporaryModuleAndPropagatesFailures) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    UseTestSettings();
    // The process id in the name keeps runs that share the database from touching each other's
    // rows.
    const std::string name = "api-exec-" + std::to_string(::getpid());
    TApiDatabase::ExecSQL(TestDatabaseSettings(),
                          "INSERT INTO users (user_name, user_password) VALUES ('" + name + "', 'x')");
    TDbConnection monitor;
    UseTestDatabase(monitor);
    EXPECT_EQ(AdminQuery(monitor, "SELECT COUNT(*) FROM users WHERE user_name = '" + name + "'"), "1");
    TApiDatabase::ExecSQL(TestDatabaseSettings(), "DELETE FROM users WHERE user_name = '" + name + "'");
    EXPECT_EQ(AdminQuery(monitor, "SELECT COUNT(*) FROM users WHERE user_name = '" + name + "'"), "0");
    EXPECT_THROW(TApiDatabase::ExecSQL(TestDatabaseSettings(), "DELETE FROM no_such_table"), EDatabaseError);
    // Three calls made three modules, each with one creation line. The failed DELETE adds no line,
    // as its error reaches the caller as an exception.
    EXPECT_EQ(log->Texts(), std::vector<std::string>(3, "TApiDatabase.DataModuleCreate"));
}

TEST(ApiDatabase, UnreachableDatabaseIsLoggedAndAbsorbed) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    UseTestSettings("", ClosedPort());
    TApiDatabase db(TestDatabaseSettings());
    const auto entries = log->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].first, 2);
    EXPECT_EQ(entries[1].second.rfind("--TApiDatabase.DataModuleCreate -Error connecting to database: ", 0),
              0u)
        << entries[1].second;
    EXPECT_FALSE(db.Connection.Connected());
    // The temporary module absorbs its connect failure as well, but the statement cannot run
    // without a connection, so the caller does get an exception.
    EXPECT_THROW(TApiDatabase::ExecSQL(TestDatabaseSettings(), "DO 1"), EDatabaseError);
}

} // namespace
