/*
 * Runs an SQL text with named parameters and serves its result from memory. Setting the text
 * parses it once; opening hands the parsed text to RunStatement, whose callback executes it,
 * copies the rows into FRows and ties fields to column numbers. Fields hold no values themselves:
 * a read goes back through Cell to the row at FRow, so moving the row changes what the fields
 * return.
 */
#include "platform/db/Db.Query.h"

#include "platform/db/Db.Retry.h"
#include "platform/os/Os.Text.h"

#include <charconv>

// Gives a null pointer when there is no current row or the field is not bound, and a pointer to an
// empty optional when the column is NULL.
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
    // from_chars stops at the first character it cannot use, so the end check rejects "12a", while
    // "2147483648" fails through ec as out of range.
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
        // A text with :id and :ID gets one parameter under the first spelling, while FParsed.Names
        // keeps both entries, one for each placeholder.
        if (!known) FParams.push_back({name, std::monostate{}});
    }
}

TDbParam& TDbQuery::ParamByName(std::string_view name) {
    for (auto& p : FParams)
        if (SameText(p.Name, name)) return p;
    throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}

TDbField& TDbQuery::AddField(std::string fieldName, TFieldType dataType, int size, bool required) {
    // Held by pointer, so the returned reference survives growth of the list. A field added while
    // the query is open has no column and reads as null until the next Open.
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
    // Destroys the fields made from result columns, so references to them end here; declared
    // fields stay and only lose their column.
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
        // Relies on Close having set FColumn to -1. When several columns share the name, the first
        // one wins.
        for (size_t i = 0; i < columns.size() && f->FColumn < 0; ++i)
            if (SameText(columns[i], f->FieldName())) f->FColumn = static_cast<int>(i);
        if (f->FColumn < 0) throw EDatabaseError("Field '" + f->FieldName() + "' not found");
    }
}

void TDbQuery::Open() {
    Close();
    try {
        RunStatement(FConnection, FParsed.Sql, [this](TStatement& st) {
            Close(); // what a lost first try left
            st.Execute(FParsed, FParams);
            std::vector<std::string> columns;
            std::vector<TFieldType> types;
            st.ReadColumns(columns, types);
            FRows = st.FetchAll(static_cast<unsigned>(columns.size()));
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
    RunStatement(FConnection, FParsed.Sql, [this, &changed](TStatement& st) {
        st.Execute(FParsed, FParams);
        if (st.HasResult()) st.Discard();
        // Discard only marks the statement to be closed later, so the count can still be read
        // here.
        changed = st.AffectedRows();
    });
    return changed;
}
