/*
 * Tests the database module behind login, using a real test database. A module connects when
 * created and absorbs a failure to do so, leaving a log line; a later query tries again and throws
 * if that fails too. Lookups go either through DoQuery on uqUser, whose typed fields then show the
 * current row, or through LookUpLoginUser, which returns the user with its state. Captured log
 * entries are compared by count, so an extra line fails a test. The order of writing settings,
 * loading them and creating modules matters throughout.
 */
#include "data/Auth.Database.h"

#include "data/uLibrary.h"
#include "platform/db/Db.SqlText.h"
#include "support/CapturedLog.h"
#include "support/DatabaseSettings.h"
#include "support/OwnFolder.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

// Selects the three columns that the uqUser fields are read from. DoQuery fills :username from its
// list of values.
const std::string LOOKUP =
    "SELECT user_id, user_name, user_password FROM users WHERE user_name = :username LIMIT 1";

TEST(AuthDatabase, ConnectsAtCreationLooksUpAndClosesWhenFreedWithoutALogLine) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    UseTestSettings();
    TDbConnection monitor;
    // A separate connection that outlives the module, so it can still ask the server about the
    // module's session after the module is freed.
    UseTestDatabase(monitor);
    const std::string name = "auth-db-" + std::to_string(::getpid());
    TDbQuery setup(&monitor);
    setup.SetSQL("INSERT INTO users (user_name, user_password) VALUES (:n, 'ABC')");
    setup.ParamByName("n").Value = name;
    setup.ExecSQL();

    std::string session;
    {
        // The inner scope frees the module before the session is checked below.
        auto db = std::make_unique<TAuthDatabase>(TestDatabaseSettings());
        EXPECT_EQ(log->Entries(),
                  (std::vector<std::pair<int, std::string>>{{5, "TAuthDatabase.DataModuleCreate"}}));
        ASSERT_TRUE(db->Connection.Connected());
        session = SessionId(db->Connection);
        EXPECT_EQ(db->Connection.ProviderName, "MySQL");
        EXPECT_FALSE(db->Connection.LoginPrompt);
        EXPECT_EQ(db->uqUser.FetchRows, 100);

        DoQuery(db->uqUser, LOOKUP, {name});
        ASSERT_FALSE(db->uqUser.Eof());
        EXPECT_GT(db->uqUseruser_id.AsInteger(), 0);
        EXPECT_EQ(db->uqUseruser_name.AsString(), name);
        EXPECT_EQ(db->uqUseruser_password.AsString(), "ABC");
        EXPECT_EQ(db->uqUseruser_password.Size(), 255); // wide enough for an Argon2id record
        EXPECT_TRUE(db->uqUseruser_name.Required());

        // The value is bound as a parameter, so the quote and the OR are part of the name searched
        // for. Were it pasted into the SQL, the condition would hold for other rows and Eof would
        // be false.
        DoQuery(db->uqUser, LOOKUP, {name + "' OR '1'='1"});
        EXPECT_TRUE(db->uqUser.Eof());
        DoQuery(db->uqUser, LOOKUP, {name}); // left open when the module is freed
    }
    EXPECT_FALSE(SessionAlive(monitor, session));
    EXPECT_EQ(log->Entries().size(), 1u);
    setup.SetSQL("DELETE FROM users WHERE user_name = :n");
    setup.ParamByName("n").Value = name;
    setup.ExecSQL();
}

TEST(AuthDatabase, UnreachableDatabaseIsLoggedOnceAndTheNextQueryTriesAgain) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    UseTestSettings("", ClosedPort());
    TAuthDatabase db(TestDatabaseSettings());
    const auto entries = log->Entries();
    // One line for the creation at level 5 and one for the failure at level 2.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (std::pair<int, std::string>{5, "TAuthDatabase.DataModuleCreate"}));
    EXPECT_EQ(entries[1].first, 2);
    EXPECT_EQ(entries[1].second.rfind(
                  "--TAuthDatabase.DataModuleCreate -Error connecting to database: Can't connect", 0),
              0u)
        << entries[1].second;
    EXPECT_FALSE(db.Connection.Connected());
    // The failed connect at creation does not disable the module: the query makes its own attempt,
    // and this time the error goes to the caller.
    try {
        DoQuery(db.uqUser, LOOKUP, {"x"});
        ADD_FAILURE() << "the query ran";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("Can't connect"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(db.uqUser.Active());
    // Still two entries, because the failure of the retry is only thrown and not logged a second
    // time.
    EXPECT_EQ(log->Entries().size(), 2u);
}

TEST(AuthDatabase, RefusedLoginIsLoggedWithoutThePassword) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    {
        // The test database's settings with another password.
        const auto& t = TestDatabase();
        // Replaces the settings file with one that has the right port, database and user, so that
        // the password alone makes the server refuse.
        std::ofstream out(GetIniFileName(), std::ios::trunc);
        out << "[Database]\nServer=\nPort=" << t.Port << "\nDatabase=" << t.Database
            << "\nUsername=" << t.User << "\nPassword=Not-The-Password-0815\n";
    }
    // The file has no effect until its entries are loaded, so this must come before the module is
    // created.
    LoadTestIniEntries();
    TAuthDatabase db(TestDatabaseSettings());
    const auto texts = log->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find("Access denied"), std::string::npos) << texts[1];
    // The log line carries the server's refusal but must not repeat the password from the
    // settings.
    EXPECT_EQ(texts[1].find("Not-The-Password-0815"), std::string::npos);
    EXPECT_FALSE(db.Connection.Connected());
}

TEST(AuthDatabase, SettingsApplyToModulesCreatedAfterTheyAreLoaded) {
    if (!RunInOwnFolder()) return;
    auto log = AttachCapturedLog();
    UseTestSettings();
    WriteTestSettings(GetIniFileName(), "", ClosedPort()); // edited, not loaded yet
    // The edited file names a closed port, yet this module connects, since the entries loaded
    // earlier still apply. After the reload the same expression fails to connect.
    EXPECT_TRUE(TAuthDatabase(TestDatabaseSettings()).Connection.Connected());
    LoadTestIniEntries();
    EXPECT_FALSE(TAuthDatabase(TestDatabaseSettings()).Connection.Connected());
}

// Login's lookup reads the row and its state in one statement: a row without state gets the
// defaults, a row with one its values; a database without user_states (not yet upgraded) answers
// through the plain lookup, with the defaults and no log line.
TEST(AuthDatabase, TheLoginLookupReadsTheRowWithItsState) {
    if (!RunInOwnFolder()) return;
    EXPECT_TRUE(LeavesSessionAlone(LOGIN_USER_LOOKUP)); // a pooled session is not reset after it
    auto log = AttachCapturedLog();
    UseTestSettings();
    TDbConnection monitor;
    UseTestDatabase(monitor);
    const std::string name = "login-db-" + std::to_string(::getpid());
    TDbQuery setup(&monitor);
    // Two users with the same password: the first stays without a state row, the second gets one
    // below.
    for (const std::string& user : {name, name + "-kept"}) {
        setup.SetSQL("INSERT INTO users (user_name, user_password) VALUES (:n, 'ABC')");
        setup.ParamByName("n").Value = user;
        setup.ExecSQL();
    }
    // Takes the user_id from the users table by name, since the id was assigned by the insert.
    setup.SetSQL("INSERT INTO user_states (user_id, disabled, tokens_valid_after) "
                 "SELECT user_id, 1, 1767225600 FROM users WHERE user_name = :n");
    setup.ParamByName("n").Value = name + "-kept";
    setup.ExecSQL();
    {
        TAuthDatabase db(TestDatabaseSettings());
        const auto plain = db.LookUpLoginUser(name);
        ASSERT_TRUE(plain);
        EXPECT_GT(plain->Id, 0);
        EXPECT_EQ(plain->Name, name);
        EXPECT_EQ(plain->Password, "ABC");
        // Without a state row the user counts as enabled, with 0 as the limit for tokens.
        EXPECT_FALSE(plain->State.Disabled);
        EXPECT_EQ(plain->State.TokensValidAfter, 0);
        const auto kept = db.LookUpLoginUser(name + "-kept");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->Name, name + "-kept");
        EXPECT_TRUE(kept->State.Disabled);
        EXPECT_EQ(kept->State.TokensValidAfter, 1767225600);
        // No such user gives an empty result rather than an error, and the quote in the name is
        // again only data.
        EXPECT_FALSE(db.LookUpLoginUser(name + "' OR '1'='1"));
    }
    {
        // A database of its own without the user_states table. Its user has the password DEF
        // instead of ABC, which proves that the answer came from here and not from the shared
        // database.
        TOwnDatabase old("nostates");
        old.Run("INSERT INTO users (user_name, user_password) VALUES ('" + name + "', 'DEF')");
        // Must precede the module, which takes its database name from the settings when created.
        UseTestSettings("", 0, old.Name);
        TAuthDatabase db(TestDatabaseSettings());
        const auto plain = db.LookUpLoginUser(name);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->Password, "DEF");
        EXPECT_FALSE(plain->State.Disabled);
        // The plain lookup reports an unknown name in the same way as the joined one.
        EXPECT_FALSE(db.LookUpLoginUser("nobody"));
    }
    EXPECT_EQ(log->Entries().size(), 2u); // the two modules' creation lines
    // States go first, because the join finds them through the users' names; with the users
    // already deleted it would match nothing. The trailing % covers both the plain name and the
    // one ending in -kept.
    setup.SetSQL("DELETE s FROM user_states s JOIN users u USING (user_id) WHERE u.user_name LIKE :n");
    setup.ParamByName("n").Value = name + "%";
    setup.ExecSQL();
    setup.SetSQL("DELETE FROM users WHERE user_name LIKE :n");
    setup.ParamByName("n").Value = name + "%";
    setup.ExecSQL();
}

} // namespace
