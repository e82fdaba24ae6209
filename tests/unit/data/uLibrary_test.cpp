/*
 * Checks that DoQuery swaps the statement, binds its values and opens the query, and that a
 * failure leaves the query closed.
 */
#include "data/uLibrary.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

TEST(DoQuery, ReplacesTheTextBindsValuesInOrderAndOpens) {
    TDbConnection connection;
    UseTestDatabase(connection);
    TDbQuery q(&connection);
    DoQuery(q, "SELECT 1 AS one");
    ASSERT_TRUE(q.Active());

    // An open query is closed first; values go to the distinct parameters in order of first use.
    DoQuery(q, "SELECT :b AS b, :a AS a, :B AS b2", {std::string("first"), 2LL});
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.SQL(), "SELECT :b AS b, :a AS a, :B AS b2");
    // Parameter names ignore case, so :b and :B are one parameter: two values fill three places.
    EXPECT_EQ(q.FieldByName("b").AsString(), "first");
    EXPECT_EQ(q.FieldByName("a").AsInteger(), 2);
    EXPECT_EQ(q.FieldByName("b2").AsString(), "first");

    // One parameter is given no value, then two; either mismatch is refused.
    for (const auto& values : {std::vector<TDbValue>{}, std::vector<TDbValue>{1LL, 2LL}}) {
        EXPECT_THROW(DoQuery(q, "SELECT :only", values), EDatabaseError);
        EXPECT_FALSE(q.Active());
    }
    EXPECT_THROW(DoQuery(q, "SELECT * FROM no_such_table"), EDatabaseError);
    EXPECT_FALSE(q.Active());
}

} // namespace
