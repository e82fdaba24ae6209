#include "platform/db/Db.Query.h"

#include "platform/os/Os.Text.h"

#include <errmsg.h>
#include <mysql.h>

#include <charconv>
#include <exception>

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
    return i;
}

// The index just past a comment starting at i, or i when none starts there.
size_t SkipComment(std::string_view s, size_t i) {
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

// How many prepared statements a pooled session keeps; the least recently kept goes first.
constexpr size_t KEPT_STATEMENTS = 32;

// True for a statement that cannot change the session's state: a SELECT without variables, function
// calls (locks, LAST_INSERT_ID(...), stored functions) or a second statement. Anything else makes a
// pooled session be reset before it serves the next call.
bool LeavesSessionAlone(std::string_view sql) {
    const size_t first = sql.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || sql.size() - first < 6 || !SameText(sql.substr(first, 6), "SELECT"))
        return false;
    return sql.find_first_of("@(;") == std::string_view::npos;
}

// The prepared statement of one execution on a link: one the link kept from an earlier execution of
// the same text, or a new one. Afterwards a pooled link keeps it again; otherwise, or after a
// failure, it is closed. A failure that broke the session marks the link failed.
class TStatement {
public:
    TStatement(TDbLink& link, const std::string& sql) : FLink(link), FSql(sql) {
        auto& kept = link.Statements;
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->first == sql) {
                Stmt = it->second;
                kept.erase(it);
                Prepared = true;
                return;
            }
        Stmt = mysql_stmt_init(link.Handle);
        if (!Stmt) throw EDatabaseError(mysql_error(link.Handle));
    }
    ~TStatement() {
        if (FOk && FLink.KeepStatements) {
            mysql_stmt_free_result(Stmt);
            if (FLink.Statements.size() >= KEPT_STATEMENTS) {
                mysql_stmt_close(FLink.Statements.front().second);
                FLink.Statements.erase(FLink.Statements.begin());
            }
            FLink.Statements.emplace_back(FSql, Stmt);
        } else {
            mysql_stmt_close(Stmt);
        }
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    [[noreturn]] void Fail() {
        FOk = false;
        FLink.Dirty = true;
        const unsigned code = mysql_stmt_errno(Stmt);
        if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) {
            FLink.Failed = true;
            FLink.FailedWith = code;
        }
        throw EDatabaseError(mysql_stmt_error(Stmt));
    }
    // Notes what the executed statement may have done to the session.
    void Executed() {
        unsigned status = 0;
        mariadb_get_infov(FLink.Handle, MARIADB_CONNECTION_SERVER_STATUS, &status);
        if (!LeavesSessionAlone(FSql) || (status & (SERVER_STATUS_IN_TRANS | SERVER_SESSION_STATE_CHANGED)))
            FLink.Dirty = true;
    }

    // Closes the statement instead of keeping it (a result nobody reads is discarded with it).
    void Discard() { FOk = false; }

    MYSQL_STMT* Stmt = nullptr;
    bool Prepared = false;

private:
    TDbLink& FLink;
    const std::string& FSql;
    bool FOk = true;
};

// The parameter buffers of one execution; they must live until the statement has executed.
struct TBoundParams {
    std::vector<MYSQL_BIND> Binds;
    std::vector<long long> Integers;
    std::vector<unsigned long> Lengths;
};

bool IsIntegerColumn(enum_field_types type) {
    return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_INT24 ||
           type == MYSQL_TYPE_LONG || type == MYSQL_TYPE_LONGLONG || type == MYSQL_TYPE_YEAR;
}

} // namespace

TParsedSql ParseSqlParams(std::string_view sql) {
    TParsedSql parsed;
    size_t i = 0;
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

const std::optional<std::string>* TDbField::Value() const {
    return FQuery.Cell(FColumn);
}

bool TDbField::IsNull() const {
    const auto* v = Value();
    return !v || !v->has_value();
}

std::string TDbField::AsString() const {
    const auto* v = Value();
    return v && v->has_value() ? **v : std::string();
}

int TDbField::AsInteger() const {
    const auto* v = Value();
    if (!v || !v->has_value()) return 0;
    const std::string& text = **v;
    int result = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw EDatabaseError("'" + text + "' is not a valid integer value for field '" + FFieldName + "'");
    return result;
}

void TDbQuery::SetSQL(std::string sql) {
    Close();
    FSQL = std::move(sql);
    FParsed = ParseSqlParams(FSQL);
    FParams.clear();
    for (const auto& name : FParsed.Names) {
        bool known = false;
        for (const auto& p : FParams)
            known = known || SameText(p.Name, name);
        if (!known) FParams.push_back({name, std::monostate{}});
    }
}

TDbParam& TDbQuery::ParamByName(std::string_view name) {
    for (auto& p : FParams)
        if (SameText(p.Name, name)) return p;
    throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}

TDbField& TDbQuery::AddField(std::string fieldName, TFieldType dataType, int size, bool required) {
    FDeclaredFields.push_back(
        std::make_unique<TDbField>(*this, std::move(fieldName), dataType, size, required));
    return *FDeclaredFields.back();
}

const std::vector<std::unique_ptr<TDbField>>& TDbQuery::Fields() const {
    return FDeclaredFields.empty() ? FDefaultFields : FDeclaredFields;
}

const TDbField& TDbQuery::FieldByName(std::string_view name) const {
    for (const auto& f : Fields())
        if (SameText(f->FieldName(), name)) return *f;
    throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

const std::optional<std::string>* TDbQuery::Cell(int column) const {
    if (Eof() || column < 0 || static_cast<size_t>(column) >= FRows[FRow].size()) return nullptr;
    return &FRows[FRow][column];
}

void TDbQuery::Close() {
    FActive = false;
    FRows.clear();
    FRow = 0;
    FDefaultFields.clear();
    for (auto& f : FDeclaredFields)
        f->FColumn = -1;
}

void TDbQuery::BindFields(const std::vector<std::string>& columns, const std::vector<TFieldType>& types) {
    if (FDeclaredFields.empty()) {
        for (size_t i = 0; i < columns.size(); ++i) {
            FDefaultFields.push_back(std::make_unique<TDbField>(*this, columns[i], types[i], 0, false));
            FDefaultFields.back()->FColumn = static_cast<int>(i);
        }
        return;
    }
    for (auto& f : FDeclaredFields) {
        for (size_t i = 0; i < columns.size() && f->FColumn < 0; ++i)
            if (SameText(columns[i], f->FieldName())) f->FColumn = static_cast<int>(i);
        if (f->FColumn < 0) throw EDatabaseError("Field '" + f->FieldName() + "' not found");
    }
}

namespace {

// Prepares the statement (unless it was kept prepared) and executes it with the parameter values bound.
void Execute(const TParsedSql& parsed, const std::vector<TDbParam>& params, TStatement& st) {
    if (!st.Prepared && mysql_stmt_prepare(st.Stmt, parsed.Sql.data(), parsed.Sql.size()) != 0) st.Fail();
    if (mysql_stmt_param_count(st.Stmt) != parsed.Names.size())
        throw EDatabaseError("The statement's placeholders do not match its named parameters");

    TBoundParams bound;
    const size_t n = parsed.Names.size();
    bound.Binds.assign(n, MYSQL_BIND{});
    bound.Integers.assign(n, 0);
    bound.Lengths.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const TDbValue* value = nullptr;
        for (const auto& p : params)
            if (!value && SameText(p.Name, parsed.Names[i])) value = &p.Value;
        MYSQL_BIND& b = bound.Binds[i];
        if (!value || std::holds_alternative<std::monostate>(*value)) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (const auto* integer = std::get_if<long long>(value)) {
            bound.Integers[i] = *integer;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &bound.Integers[i];
        } else {
            const std::string& text = std::get<std::string>(*value);
            bound.Lengths[i] = text.size();
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(text.data());
            b.buffer_length = text.size();
            b.length = &bound.Lengths[i];
        }
    }
    if (n > 0 && mysql_stmt_bind_param(st.Stmt, bound.Binds.data())) st.Fail();
    if (mysql_stmt_execute(st.Stmt) != 0) st.Fail();
    st.Executed();
}

TDbLink& ConnectedLink(TDbConnection* connection) {
    if (!connection) throw EDatabaseError("The query has no connection");
    connection->Connect();
    return *connection->Link();
}

} // namespace

namespace {

// The names and field types of the result's columns; raises when the statement has no result.
void ReadColumns(TStatement& st, std::vector<std::string>& columns, std::vector<TFieldType>& types) {
    MYSQL_RES* meta = mysql_stmt_result_metadata(st.Stmt);
    if (!meta) throw EDatabaseError("The statement returned no result set");
    const unsigned count = mysql_num_fields(meta);
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD* f = mysql_fetch_field_direct(meta, i);
        columns.emplace_back(f->name, f->name_length);
        types.push_back(IsIntegerColumn(f->type) ? TFieldType::Integer : TFieldType::String);
    }
    mysql_free_result(meta);
}

// Every row of the executed statement, each value as text (null stays empty). A value longer than
// the first buffer is fetched again whole.
std::vector<std::vector<std::optional<std::string>>> FetchAll(TStatement& st, unsigned columnCount) {
    if (mysql_stmt_store_result(st.Stmt) != 0) st.Fail();
    constexpr unsigned long INITIAL_BUFFER = 256;
    std::vector<std::string> buffers(columnCount, std::string(INITIAL_BUFFER, '\0'));
    std::vector<unsigned long> lengths(columnCount);
    std::vector<my_bool> nulls(columnCount), errors(columnCount);
    std::vector<MYSQL_BIND> binds(columnCount, MYSQL_BIND{});
    for (unsigned i = 0; i < columnCount; ++i) {
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = buffers[i].data();
        binds[i].buffer_length = INITIAL_BUFFER;
        binds[i].length = &lengths[i];
        binds[i].is_null = &nulls[i];
        binds[i].error = &errors[i];
    }
    if (columnCount > 0 && mysql_stmt_bind_result(st.Stmt, binds.data())) st.Fail();

    std::vector<std::vector<std::optional<std::string>>> rows;
    for (;;) {
        const int rc = mysql_stmt_fetch(st.Stmt);
        if (rc == MYSQL_NO_DATA) break;
        if (rc == 1) st.Fail();
        auto& row = rows.emplace_back(columnCount);
        for (unsigned i = 0; i < columnCount; ++i) {
            if (nulls[i]) continue;
            if (lengths[i] <= INITIAL_BUFFER) {
                row[i].emplace(buffers[i].data(), lengths[i]);
                continue;
            }
            std::string whole(lengths[i], '\0');
            MYSQL_BIND b{};
            unsigned long length = 0;
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = whole.data();
            b.buffer_length = lengths[i];
            b.length = &length;
            if (mysql_stmt_fetch_column(st.Stmt, &b, i, 0) != 0) st.Fail();
            row[i] = std::move(whole);
        }
    }
    return rows;
}

} // namespace

namespace {

// Runs one execution of the statement on the connection. A statement that cannot change anything
// (see LeavesSessionAlone), on a session that holds nothing a new one would lack (no transaction,
// nothing run that changed it), is run once more on a fresh session when the server went away
// under it (the session was killed, the server stopped or restarted, the read timed out) and the
// session was not opened for this very call: nobody has seen a row yet, so nothing is lost or
// repeated. Any other failure, and a second one, reaches the caller as it is.
template <typename TRun>
void RunOnce(TDbConnection* connection, const std::string& sql, TRun&& run) {
    const bool openBefore = connection && connection->Connected();
    TDbLink* link = &ConnectedLink(connection);
    const bool mayRetry = (openBefore || link->Reused) && !link->Dirty && LeavesSessionAlone(sql);
    std::exception_ptr lost;
    try {
        TStatement st(*link, sql);
        run(st);
        return;
    } catch (const EDatabaseError&) {
        if (!mayRetry || !link->Failed ||
            (link->FailedWith != CR_SERVER_LOST && link->FailedWith != CR_SERVER_GONE_ERROR))
            throw;
        lost = std::current_exception();
    }
    try {
        connection->Reopen();
    } catch (const EDatabaseError&) {
        std::rethrow_exception(lost); // no server answered: the caller sees the first failure
    }
    TStatement st(*connection->Link(), sql);
    run(st);
}

} // namespace

void TDbQuery::Open() {
    Close();
    try {
        RunOnce(FConnection, FParsed.Sql, [this](TStatement& st) {
            Close(); // what a lost first try left
            Execute(FParsed, FParams, st);
            std::vector<std::string> columns;
            std::vector<TFieldType> types;
            ReadColumns(st, columns, types);
            FRows = FetchAll(st, static_cast<unsigned>(columns.size()));
            BindFields(columns, types);
        });
        FActive = true;
        FRow = 0;
    } catch (...) {
        Close();
        throw;
    }
}

unsigned long long TDbQuery::ExecSQL() {
    Close();
    unsigned long long changed = 0;
    RunOnce(FConnection, FParsed.Sql, [this, &changed](TStatement& st) {
        Execute(FParsed, FParams, st);
        if (mysql_stmt_field_count(st.Stmt) > 0) st.Discard();
        changed = mysql_stmt_affected_rows(st.Stmt);
    });
    return changed;
}
