/*
 * Checks two readings of SQL text that need no server: replacing named parameters with
 * placeholders, and deciding whether a statement leaves its session unchanged.
 */
#include "platform/db/Db.SqlText.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseSqlParams, TurnsNamedParametersIntoPlaceholdersOutsideQuotesAndComments) {
    struct Case {
        std::string sql, expected;
        std::vector<std::string> names;
    };
    // In "2--:h" no space follows the dashes, so they are two minus signs and :h is a parameter. A
    // name can't start with a digit, := is an assignment, and an unclosed quote runs to the end.
    const Case cases[] = {
        {"SELECT * FROM users WHERE user_name = :username LIMIT 1",
         "SELECT * FROM users WHERE user_name = ? LIMIT 1",
         {"username"}},
        {"SELECT :a, :b_2, :a", "SELECT ?, ?, ?", {"a", "b_2", "a"}},
        {"SELECT ':nope', \":nope\", `:nope`, :yes", "SELECT ':nope', \":nope\", `:nope`, ?", {"yes"}},
        {"SELECT 'it''s :x', 'a\\':x', :y", "SELECT 'it''s :x', 'a\\':x', ?", {"y"}},
        {"SELECT 1 -- :c\n, :d # :e\n/* :f */ , :g", "SELECT 1 -- :c\n, ? # :e\n/* :f */ , ?", {"d", "g"}},
        {"SELECT 2--:h", "SELECT 2--?", {"h"}},
        {"SET @v := 1, @w = :v", "SET @v := 1, @w = ?", {"v"}},
        {"SELECT :1, 10:30, :", "SELECT :1, 10:30, :", {}},
        {"SELECT ':open", "SELECT ':open", {}},
    };
    for (const auto& c : cases) {
        const TParsedSql parsed = ParseSqlParams(c.sql);
        EXPECT_EQ(parsed.Sql, c.expected) << c.sql;
        EXPECT_EQ(parsed.Names, c.names) << c.sql;
    }
}

TEST(LeavesSessionAlone, OnlyAPlainSelectLeavesTheSessionAsItWas) {
    // Beginning with SELECT is not enough: a variable, GET_LOCK or a semicolon turns the answer to
    // false.
    const std::pair<const char*, bool> cases[] = {
        {"SELECT * FROM users", true},
        {"  select 1", true},
        {"SELECT @a", false},
        {"SELECT GET_LOCK('x', 1)", false},
        {"SELECT 1; DROP", false},
        {"UPDATE users SET x = 1", false},
        {"", false},
        {"SELEC", false},
    };
    for (const auto& [sql, alone] : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(LeavesSessionAlone(sql), alone);
    }
}

} // namespace
