/*
 * Carries one execution of a prepared statement from preparing to reading its rows, and records on
 * the link what that did to the session. The constructor takes a kept handle or makes a new one,
 * Execute prepares it if needed and binds the values, and ReadColumns and FetchAll then read the
 * result. The destructor keeps or closes the handle depending on FOk, which Fail and Discard
 * clear. The text given to the constructor is the key for keeping, so it must be the same text
 * that Execute prepares, and it must outlive the object.
 */
#include "platform/db/Db.Statement.h"

#include "platform/os/Os.Text.h"

#include <errmsg.h>
#include <mysql.h>

namespace {

// How many prepared statements a pooled session keeps; the least recently kept goes first.
constexpr size_t KEPT_STATEMENTS = 32;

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

TStatement::TStatement(TDbLink& link, const std::string& sql) : FLink(link), FSql(sql) {
    auto& kept = link.Statements;
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->first == sql) {
            FStmt = it->second;
            // Taking the entry out gives this object sole use of the handle; another statement
            // with the same text made meanwhile cannot pick it up.
            kept.erase(it);
            FPrepared = true;
            return;
        }
    FStmt = mysql_stmt_init(link.Handle);
    if (!FStmt) throw EDatabaseError(mysql_error(link.Handle));
}

TStatement::~TStatement() {
    if (FOk && FLink.KeepStatements) {
        mysql_stmt_free_result(FStmt);
        if (FLink.Statements.size() >= KEPT_STATEMENTS) {
            // Reuse removes an entry and keeping appends it, so the front is the one unused for
            // longest. With 32 kept, closing it first leaves the list at 32 after the append.
            mysql_stmt_close(FLink.Statements.front().second);
            FLink.Statements.erase(FLink.Statements.begin());
        }
        FLink.Statements.emplace_back(FSql, FStmt);
    } else {
        mysql_stmt_close(FStmt);
    }
}

void TStatement::Fail() {
    FOk = false;
    FLink.Dirty = true;
    const unsigned code = mysql_stmt_errno(FStmt);
    const bool client = code >= CR_MIN_ERROR && code <= CR_MAX_ERROR;
    if (client) {
        FLink.Failed = true;
        FLink.FailedWith = code;
    }
    // A server error keeps its code in the exception, where RetryOnDeadlock looks for it. A client
    // error carries 0 there and is reported through FailedWith, which RunStatement checks.
    throw EDatabaseError(mysql_stmt_error(FStmt), client ? 0 : code);
}

void TStatement::Executed() {
    unsigned status = 0;
    mariadb_get_infov(FLink.Handle, MARIADB_CONNECTION_SERVER_STATUS, &status);
    // The status flags catch what the text cannot show, such as a plain SELECT run inside an open
    // transaction. If the query above fails, status stays 0 and the text alone decides.
    if (!LeavesSessionAlone(FSql) || (status & (SERVER_STATUS_IN_TRANS | SERVER_SESSION_STATE_CHANGED)))
        FLink.Dirty = true;
}

void TStatement::Execute(const TParsedSql& parsed, const std::vector<TDbParam>& params) {
    if (!FPrepared && mysql_stmt_prepare(FStmt, parsed.Sql.data(), parsed.Sql.size()) != 0) Fail();
    // The library reads one bind per placeholder, so a shorter array would be read past its end. A
    // bare ? does this: "a=? AND b=:x" has two placeholders but one name.
    if (mysql_stmt_param_count(FStmt) != parsed.Names.size())
        throw EDatabaseError("The statement's placeholders do not match its named parameters");

    TBoundParams bound;
    const size_t n = parsed.Names.size();
    bound.Binds.assign(n, MYSQL_BIND{});
    // Sized up front because the binds store addresses of elements; growing these vectors later
    // would leave them dangling.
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
            // The text is bound in place without a copy, so params must stay unchanged until the
            // statement has executed.
            b.buffer = const_cast<char*>(text.data());
            b.buffer_length = text.size();
            b.length = &bound.Lengths[i];
        }
    }
    if (n > 0 && mysql_stmt_bind_param(FStmt, bound.Binds.data())) Fail();
    if (mysql_stmt_execute(FStmt) != 0) Fail();
    Executed();
}

void TStatement::ReadColumns(std::vector<std::string>& columns, std::vector<TFieldType>& types) {
    MYSQL_RES* meta = mysql_stmt_result_metadata(FStmt);
    if (!meta) throw EDatabaseError("The statement returned no result set");
    const unsigned count = mysql_num_fields(meta);
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD* f = mysql_fetch_field_direct(meta, i);
        columns.emplace_back(f->name, f->name_length);
        // Only a label for the field: FetchAll reads integer columns as text too.
        types.push_back(IsIntegerColumn(f->type) ? TFieldType::Integer : TFieldType::String);
    }
    mysql_free_result(meta);
}

std::vector<TDbRow> TStatement::FetchAll(unsigned columnCount) {
    if (mysql_stmt_store_result(FStmt) != 0) Fail();
    constexpr unsigned long INITIAL_BUFFER = 256;
    std::vector<std::string> buffers(columnCount, std::string(INITIAL_BUFFER, '\0'));
    std::vector<unsigned long> lengths(columnCount);
    std::vector<my_bool> nulls(columnCount), errors(columnCount);
    std::vector<MYSQL_BIND> binds(columnCount, MYSQL_BIND{});
    for (unsigned i = 0; i < columnCount; ++i) {
        // Binding each column as a string makes the client library convert numbers to text.
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = buffers[i].data();
        binds[i].buffer_length = INITIAL_BUFFER;
        binds[i].length = &lengths[i];
        binds[i].is_null = &nulls[i];
        binds[i].error = &errors[i];
    }
    // columnCount must equal the result's column count, because the library reads one bind per
    // column.
    if (columnCount > 0 && mysql_stmt_bind_result(FStmt, binds.data())) Fail();

    std::vector<TDbRow> rows;
    for (;;) {
        const int rc = mysql_stmt_fetch(FStmt);
        if (rc == MYSQL_NO_DATA) break;
        // A truncated value gives another nonzero code, which must not count as a failure: the
        // length check below handles it.
        if (rc == 1) Fail();
        auto& row = rows.emplace_back(columnCount);
        for (unsigned i = 0; i < columnCount; ++i) {
            if (nulls[i]) continue;
            // lengths holds the full length even when the buffer was too small. A value of 256
            // bytes is copied from the buffer; one of 300 is fetched again from offset 0 into a
            // string of that size.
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
            if (mysql_stmt_fetch_column(FStmt, &b, i, 0) != 0) Fail();
            row[i] = std::move(whole);
        }
    }
    return rows;
}

bool TStatement::HasResult() {
    return mysql_stmt_field_count(FStmt) > 0;
}

unsigned long long TStatement::AffectedRows() {
    return mysql_stmt_affected_rows(FStmt);
}
