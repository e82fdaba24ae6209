#include "platform/db/Db.Statement.h"

#include <gtest/gtest.h>

#include "support/TestDatabase.h"

// One prepared statement on a link of the test MariaDB: binding by name, the columns and rows it
// reads, what it keeps on a pooled link and what it marks there.
namespace {

std::unique_ptr<TDbLink> OpenLink(bool keep) {
    const auto& db = TestDatabase();
    TDbLinkSettings settings;
    settings.Database = db.Database;
    settings.Server = db.Host;
    settings.Port = db.Port;
    settings.Username = db.User;
    settings.Password = db.Password;
    auto link = TDbLink::Open(settings);
    link->KeepStatements = keep;
    return link;
}

// Executes sql once with params and answers its rows (none without a result).
std::vector<TDbRow> RunSql(TDbLink& link, const std::string& sql, const std::vector<TDbParam>& params = {},
                           std::vector<TFieldType>* types = nullptr) {
    TStatement statement(link, sql);
    statement.Execute(ParseSqlParams(sql), params);
    if (!statement.HasResult()) return {};
    std::vector<std::string> columns;
    std::vector<TFieldType> read;
    statement.ReadColumns(columns, read);
    if (types) *types = read;
    return statement.FetchAll(static_cast<unsigned>(columns.size()));
}

TEST(Statement, BindsByNameAndReadsEveryValueWhole) {
    auto link = OpenLink(false);
    std::vector<TFieldType> types;
    const std::string sql = "SELECT :n + 1, :t, :t, :missing, REPEAT('x', 70000), CAST(:n AS CHAR)";
    const auto rows = RunSql(*link, sql, {{"n", 41LL}, {"t", std::string("it's \xC3\xA9")}}, &types);
    ASSERT_EQ(rows.size(), 1u);
    const TDbRow& row = rows[0];
    EXPECT_EQ(row[0], "42");
    EXPECT_EQ(row[1], "it's \xC3\xA9"); // a name used twice binds both places
    EXPECT_EQ(row[2], row[1]);
    EXPECT_FALSE(row[3].has_value());  // a name without a value is null
    EXPECT_EQ(row[4]->size(), 70000u); // longer than the first buffer
    EXPECT_EQ(row[5], "41");
    EXPECT_EQ(types[0], TFieldType::Integer);
    EXPECT_EQ(types[1], TFieldType::String);
}

TEST(Statement, APooledLinkKeepsItsStatementsAndNotesWhatChangedTheSession) {
    auto link = OpenLink(true);
    const std::string select = "SELECT :v";
    for (long long v : {1LL, 2LL})
        EXPECT_EQ(RunSql(*link, select, {{"v", v}})[0][0], std::to_string(v));
    EXPECT_EQ(link->Statements.size(), 1u); // prepared once, kept
    EXPECT_FALSE(link->Dirty);              // a plain SELECT leaves the session alone

    RunSql(*link, "CREATE TEMPORARY TABLE statement_test (id INT)");
    EXPECT_TRUE(link->Dirty);
    link->Dirty = false;
    {
        const std::string insert = "INSERT INTO statement_test VALUES (1), (2), (:v)";
        TStatement statement(*link, insert);
        statement.Execute(ParseSqlParams(insert), {{"v", 3LL}});
        EXPECT_FALSE(statement.HasResult());
        EXPECT_EQ(statement.AffectedRows(), 3u);
    }
    EXPECT_TRUE(link->Dirty);

    // A statement the server refuses raises, is not kept, and leaves the link usable.
    const size_t kept = link->Statements.size();
    EXPECT_THROW(RunSql(*link, "SELEC nonsense"), EDatabaseError);
    EXPECT_EQ(link->Statements.size(), kept);
    EXPECT_FALSE(link->Failed);
    EXPECT_EQ(RunSql(*link, "SELECT COUNT(*) FROM statement_test")[0][0], "3");
    // Placeholders that do not match the names are refused before anything runs.
    TStatement mismatch(*link, "SELECT ?");
    EXPECT_THROW(mismatch.Execute({"SELECT ?", {}}, {}), EDatabaseError);
}

} // namespace
