#pragma once

#include <boost/json/value.hpp>
#include <string>

// The JSON text forms the system writes.
//   Indent 0: one line without any blank (the configuration file, the compact token parts).
//   Indent n > 0: every member or element on a new line (CR LF), indented n blanks per level, name and
//   value separated by ": ", the closing bracket on its own line at its opening line's indentation.
// Strings escape the quotation mark and the backslash, 8, 9, 10, 12, 13 as \b \t \n \f \r, other
// characters below 32 as \u and four upper-case hexadecimal digits; the solidus is not escaped.
// Non-ASCII text is written as UTF-8, or with EscapeNonAscii as \uXXXX (surrogate pairs above U+FFFF).
// Object members keep their insertion order; empty objects and arrays are written as {} and [].
struct TJsonWriteOptions {
    int Indent = 0;
    bool EscapeNonAscii = false;
};

std::string JsonWrite(const boost::json::value& value, const TJsonWriteOptions& options = {});

// One JSON string literal, quotes included, with the escapes above.
std::string JsonQuote(std::string_view text, bool escapeNonAscii = false);
