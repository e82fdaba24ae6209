#pragma once

#include "platform/db/Db.Query.h"

#include <string>
#include <vector>

// Runs a query: closes uq if it is open, replaces its SQL text by sql, assigns values to the
// statement's named parameters in the order of their first appearance, and opens it; the first row,
// if any, is then current. Values from requests always travel this way, never inside the SQL text.
// Failures (no connection possible, a rejected statement, a value count that differs from the
// parameter count) propagate as EDatabaseError with the query closed.
void DoQuery(TDbQuery& uq, const std::string& sql, const std::vector<TDbValue>& values = {});

// Runs a statement that returns no rows on connection, its values bound as DoQuery binds them; the
// same failures.
void DoExec(TDbConnection& connection, const std::string& sql, const std::vector<TDbValue>& values = {});

// Whether the tables a feature needs are in place, by a query that counts them in
// information_schema: "" when it answers expected, missing when it answers another count, and the
// database's failure text when it cannot be asked.
std::string TablesProblem(TDbConnection& connection, const std::string& countSql, int expected,
                          const std::string& missing);
