/*
 * Tests the query object alone and against the test database: parameter names, connecting on
 * demand, sending values, reading rows through fields, and errors. The usual path is SetSQL, then
 * values set through ParamByName, then Open for a result or ExecSQL for an effect. Open stands on
 * the first row, and Next moves on until Eof. The same query object is given new text or values
 * and run again, so several tests also check what one run leaves behind for the next.
 */
#include "platform/db/Db.Query.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

TEST(DbQuery, DistinctParametersInOrderOfFirstUseIgnoringCase) {
    TDbQuery q;
    // Three places give two parameters, because :NAME falls on the first entry, which keeps the
    // spelling of its first use.
    q.SetSQL("SELECT :Name, :other, :NAME");
    ASSERT_EQ(q.Params().size(), 2u);
    EXPECT_EQ(q.Params()[0].Name, "Name");
    EXPECT_EQ(q.Params()[1].Name, "other");
    // Comparing addresses shows that the lookup returns the stored parameter itself; assigning to
    // a copy's Value would never reach the query.
    EXPECT_EQ(&q.ParamByName("name"), &q.Params()[0]);
    EXPECT_THROW(q.ParamByName("missing"), EDatabaseError);
}

// Google Test builds a new fixture for each test, so each starts with its own FConnection,
// configured but not yet connected.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override { UseTestDatabase(FConnection); }
    TDbConnection FConnection;
};

TEST_F(DbTest, ConnectsAndDisconnects) {
    FConnection.Connect();
    EXPECT_TRUE(FConnection.Connected());
    FConnection.Connect(); // already connected: nothing happens
    EXPECT_EQ(AdminQuery(FConnection, "SELECT DATABASE()"), TestDatabase().Database);
    EXPECT_EQ(AdminQuery(FConnection, "SELECT @@character_set_client"), "utf8mb4");
    FConnection.Disconnect();
    EXPECT_FALSE(FConnection.Connected());
}

TEST_F(DbTest, EmptyServerAndLocalhostReachThisMachine) {
    for (const std::string server : {"", "localhost"}) {
        TDbConnection c;
        UseTestDatabase(c);
        c.SetServer(server);
        EXPECT_NO_THROW(c.Connect()) << "server \"" << server << "\"";
        EXPECT_TRUE(c.Connected());
    }
}

TEST_F(DbTest, ConnectFailuresCarryTheClientMessageButNeverThePassword) {
    struct Case {
        std::string name;
        void (*change)(TDbConnection&);
        std::string fragment;
    };
    const Case cases[] = {
        {"wrong password", [](TDbConnection& c) { c.SetPassword("Wrong-Secret-4711"); }, "Access denied"},
        {"unknown database", [](TDbConnection& c) { c.SetDatabase("no_such_db"); }, "no_such_db"},
        {"nothing listening", [](TDbConnection& c) { c.SetPort(ClosedPort()); }, "connect"},
        {"port out of range", [](TDbConnection& c) { c.SetPort(70000); }, "port"},
    };
    for (const auto& c : cases) {
        TDbConnection connection;
        UseTestDatabase(connection);
        // Applied after the working settings, so each case has just one thing wrong and its
        // fragment can be tied to that cause.
        c.change(connection);
        try {
            connection.Connect();
            ADD_FAILURE() << c.name << ": connected";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.ClassName(), "EDatabaseError") << c.name;
            EXPECT_NE(e.Message().find(c.fragment), std::string::npos) << c.name << ": " << e.Message();
            EXPECT_EQ(e.Message().find("Wrong-Secret-4711"), std::string::npos) << c.name;
            // Searching for an empty string always finds it at position 0, so this check needs a
            // test database whose password is not empty.
            EXPECT_EQ(e.Message().find(TestDatabase().Password), std::string::npos) << c.name;
        }
        EXPECT_FALSE(connection.Connected()) << c.name;
    }
}

TEST_F(DbTest, OpeningOnAClosedConnectionConnectsFirst) {
    TDbQuery q(&FConnection);
    q.SetSQL("SELECT 42 AS answer");
    // Without this the test would prove nothing: an open connection would let Open succeed without
    // connecting first.
    ASSERT_FALSE(FConnection.Connected());
    q.Open();
    EXPECT_TRUE(FConnection.Connected());
    EXPECT_EQ(q.FieldByName("ANSWER").AsInteger(), 42);
    EXPECT_EQ(q.FieldByName("answer").DataType(), TFieldType::Integer);
}

TEST_F(DbTest, ValuesTravelAsParametersAndComeBackUnchanged) {
    // The last value is built with its length, 3 + 1 + 4 = 8 bytes, because a plain literal would
    // end at the zero byte and leave only "nul".
    const std::string values[] = {
        "",
        "O'Brien",
        "say \"hi\"",
        "back\\slash",
        "' OR '1'='1",
        "x'; DROP TABLE users; --",
        "Zoë 東京 \xF0\x9F\x98\x80",
        std::string(5000, 'w'),
        std::string("nul\0byte", 8),
    };
    TDbQuery q(&FConnection);
    q.SetSQL("SELECT :v AS v, CHAR_LENGTH(:v) AS n, :i AS i, :z AS z");
    for (const auto& v : values) {
        q.ParamByName("v").Value = v;
        q.ParamByName("i").Value = -7LL;
        // An empty std::monostate stands for SQL NULL.
        q.ParamByName("z").Value = std::monostate{};
        // Runs again while the previous pass's result is still open, so reopening has to replace
        // the old row.
        q.Open();
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.FieldByName("v").AsString(), v);
        // An empty string and a null both read as "" through AsString; IsNull alone tells them
        // apart, as the first value and z show.
        EXPECT_FALSE(q.FieldByName("v").IsNull());
        EXPECT_EQ(q.FieldByName("i").AsInteger(), -7);
        EXPECT_TRUE(q.FieldByName("z").IsNull());
        EXPECT_EQ(q.FieldByName("z").AsString(), "");
    }
}

TEST_F(DbTest, RowsExecSqlAndDeclaredFields) {
    // Both queries use FConnection because a temporary table exists only in the session that
    // created it.
    TDbQuery exec(&FConnection);
    exec.SetSQL("CREATE TEMPORARY TABLE t (id INTEGER, name VARCHAR(20), big BIGINT)");
    exec.ExecSQL();
    exec.SetSQL("INSERT INTO t VALUES (:id, :name, :big)");
    for (long long id : {1LL, 2LL, 3LL}) {
        exec.ParamByName("id").Value = id;
        exec.ParamByName("name").Value = "n" + std::to_string(id);
        // 5000000000 is above 2147483647, the largest signed 32-bit integer, which the AsInteger
        // check at the end relies on.
        exec.ParamByName("big").Value = 5000000000LL;
        EXPECT_EQ(exec.ExecSQL(), 1u);
    }

    TDbQuery q(&FConnection);
    // The references are taken before Open and read after each Next, so the field objects must
    // stay in place while their values change.
    TDbField& id = q.AddField("id", TFieldType::Integer);
    TDbField& name = q.AddField("name", TFieldType::String, 20, true);
    // The columns come in another order than the declared fields, so they have to be matched by
    // name and not by position.
    q.SetSQL("SELECT name, big, id FROM t WHERE id >= :min ORDER BY id");
    q.ParamByName("min").Value = 2LL;
    q.Open();
    EXPECT_EQ(q.RecordCount(), 2u);
    EXPECT_EQ(id.AsInteger(), 2);
    EXPECT_EQ(name.AsString(), "n2");
    q.Next();
    EXPECT_EQ(id.AsInteger(), 3);
    q.Next();
    EXPECT_TRUE(q.Eof());
    // Past the last row the field turns null and does not keep the 3 it held before.
    EXPECT_TRUE(id.IsNull());
    EXPECT_THROW(q.FieldByName("big"), EDatabaseError); // only the declared fields exist

    // A result without a declared field fails and leaves the query closed.
    q.SetSQL("SELECT big, name FROM t");
    EXPECT_THROW(q.Open(), EDatabaseError);
    EXPECT_FALSE(q.Active());
    // A value outside the 32-bit range is no integer.
    TDbQuery b(&FConnection);
    b.SetSQL("SELECT big FROM t LIMIT 1");
    b.Open();
    EXPECT_EQ(b.FieldByName("big").AsString(), "5000000000");
    EXPECT_THROW(b.FieldByName("big").AsInteger(), EDatabaseError);
}

TEST_F(DbTest, RejectedStatementsRaiseTheServerMessageAndCloseTheQuery) {
    TDbQuery q(&FConnection);
    // Opened successfully first, so that the first refused statement meets a query that was
    // active.
    q.SetSQL("SELECT 1");
    q.Open();
    ASSERT_TRUE(q.Active());
    const std::string bad[] = {"SELEKT 1", "SELECT * FROM no_such_table",
                               "INSERT INTO no_such_table VALUES (1)"};
    for (const auto& sql : bad) {
        q.SetSQL(sql);
        try {
            q.Open();
            ADD_FAILURE() << sql;
        } catch (const EDatabaseError& e) {
            EXPECT_FALSE(e.Message().empty()) << sql;
        }
        EXPECT_FALSE(q.Active()) << sql;
    }
    q.SetSQL("DO 1"); // runs, but opens no result
    EXPECT_NO_THROW(q.ExecSQL());
    EXPECT_THROW(q.Open(), EDatabaseError);
    TDbQuery unbound;
    unbound.SetSQL("SELECT 1");
    EXPECT_THROW(unbound.Open(), EDatabaseError);
}

} // namespace
