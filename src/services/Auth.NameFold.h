#pragma once

#include <string>
#include <string_view>

// A user name as the database compares it (the users table's utf8mb4_general_ci collation): each
// character replaced by its weight, which drops letter case and accents ("ålice", "ALİCE" and
// "alice" fold alike; "ß" folds as "S"), every character beyond the Basic Multilingual Plane folded
// to U+FFFD, and trailing characters that weigh as a space dropped. Two names that fold to the same
// text are the same name to the database. Text that is not well-formed UTF-8 (which the database
// would not match either) is upper-cased by the ASCII rules.
std::string FoldName(std::string_view name);
