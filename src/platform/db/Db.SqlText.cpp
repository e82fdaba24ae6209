/*
 * Scans SQL text without a full parser, to turn named parameters into placeholders and to judge
 * whether a statement may affect its session. ParseSqlParams walks the text once and lets the skip
 * helpers jump over quoted text and comments, where a colon is no parameter. LeavesSessionAlone
 * does not use them: it looks at the first six letters and for a few characters anywhere.
 */
#include "platform/db/Db.SqlText.h"

#include "platform/os/Os.Text.h"

namespace {

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// The index just past a quoted text that starts at i with the quote character q; inside it a
// doubled quote and (outside `identifiers`) a backslash escape the next character.
size_t SkipQuoted(std::string_view s, size_t i) {
    const char q = s[i++];
    while (i < s.size()) {
        if (s[i] == '\\' && q != '`' && i + 1 < s.size()) {
            i += 2;
        } else if (s[i] == q) {
            if (i + 1 < s.size() && s[i + 1] == q)
                i += 2;
            else
                return i + 1;
        } else {
            ++i;
        }
    }
    // The quote was never closed, so the rest of the text counts as quoted.
    return i;
}

// The index just past a comment starting at i, or i when none starts there.
size_t SkipComment(std::string_view s, size_t i) {
    // MySQL needs whitespace after the dashes, so "5--3" stays arithmetic.
    const bool dashes =
        s.compare(i, 2, "--") == 0 &&
        (i + 2 == s.size() || s[i + 2] == ' ' || s[i + 2] == '\t' || s[i + 2] == '\n' || s[i + 2] == '\r');
    if (dashes || s[i] == '#') {
        const size_t end = s.find('\n', i);
        return end == std::string_view::npos ? s.size() : end;
    }
    if (s.compare(i, 2, "/*") == 0) {
        const size_t end = s.find("*/", i + 2);
        return end == std::string_view::npos ? s.size() : end + 2;
    }
    return i;
}

} // namespace

TParsedSql ParseSqlParams(std::string_view sql) {
    TParsedSql parsed;
    size_t i = 0;
    // Start of the text not yet written to parsed.Sql. In "a=:id" the colon is at 2 and the name
    // ends at 5: "a=" and "?" are appended, "id" is recorded, and both indexes become 5.
    size_t copied = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = SkipQuoted(sql, i);
        } else if (const size_t end = SkipComment(sql, i); end != i) {
            i = end;
        } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
            size_t end = i + 1;
            while (end < sql.size() && IsNameChar(sql[end]))
                ++end;
            parsed.Sql.append(sql.substr(copied, i - copied)).append("?");
            parsed.Names.emplace_back(sql.substr(i + 1, end - i - 1));
            i = copied = end;
        } else {
            ++i;
        }
    }
    parsed.Sql.append(sql.substr(copied));
    return parsed;
}

bool LeavesSessionAlone(std::string_view sql) {
    const size_t first = sql.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || sql.size() - first < 6 ||
        !SameText(sql.substr(first, 6), "SELECT"))
        return false;
    // Characters inside literals count too, so 'x@y' gives false, as does COUNT(*).
    return sql.find_first_of("@(;") == std::string_view::npos;
}
