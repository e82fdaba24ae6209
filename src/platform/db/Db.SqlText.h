#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the client needs to know of an SQL text before it sends it.

// An SQL text whose named parameters (":name") have become "?" placeholders, with the parameter
// names in the order of the placeholders (a name used twice appears twice). Colons inside quoted
// strings, quoted identifiers and comments are left alone, and so is ":=".
struct TParsedSql {
    std::string Sql;
    std::vector<std::string> Names;
};
TParsedSql ParseSqlParams(std::string_view sql);

// True for a statement that cannot change the session's state: a SELECT without variables, function
// calls (locks, LAST_INSERT_ID(...), stored functions) or a second statement. Anything else makes a
// pooled session be reset before it serves the next call.
bool LeavesSessionAlone(std::string_view sql);
