#pragma once

#include "platform/db/Db.Connection.h"
#include "platform/db/Db.Statement.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class TDbQuery;

// One column of a query's result, read from the current row.
class TDbField {
public:
    TDbField(const TDbQuery& query, std::string fieldName, TFieldType dataType, int size, bool required)
        : FQuery(query), FFieldName(std::move(fieldName)), FDataType(dataType), FSize(size),
          FRequired(required) {}

    const std::string& FieldName() const { return FFieldName; }
    TFieldType DataType() const { return FDataType; }
    // The most characters a text field holds (0: not declared).
    int Size() const { return FSize; }
    bool Required() const { return FRequired; }

    // True without a current row as well.
    bool IsNull() const;
    // The value as text; "" when null.
    std::string AsString() const;
    // The value as a 32-bit signed integer; 0 when null. Raises EDatabaseError for other text.
    int AsInteger() const;

private:
    friend class TDbQuery;
    const std::optional<std::string>* Value() const;

    const TDbQuery& FQuery;
    std::string FFieldName;
    TFieldType FDataType;
    int FSize;
    bool FRequired;
    int FColumn = -1;
};

// A query component: an SQL text with named parameters, run on its connection as a server-side
// prepared statement, so parameter values never become part of the SQL text. Opening a query whose
// connection is closed connects first. An open query holds its whole result; the first row, if
// any, is current. Failures raise EDatabaseError and leave the query closed.
class TDbQuery {
public:
    explicit TDbQuery(TDbConnection* connection = nullptr) : FConnection(connection) {}
    TDbQuery(const TDbQuery&) = delete;
    TDbQuery& operator=(const TDbQuery&) = delete;

    // The row batch size of the component's settings. The client library reads a result whole when
    // the query opens, so it does not change what a query returns.
    int FetchRows = 25;

    void SetConnection(TDbConnection* connection) { FConnection = connection; }
    TDbConnection* Connection() const { return FConnection; }

    // Replaces the SQL text (closing the query) and makes a parameter for every distinct name in
    // it, in the order of first appearance, with a null value.
    void SetSQL(std::string sql);
    const std::string& SQL() const { return FSQL; }

    std::vector<TDbParam>& Params() { return FParams; }
    // Parameter names compare without regard to ASCII case. Raises EDatabaseError when absent.
    TDbParam& ParamByName(std::string_view name);

    // Declares a field; once fields are declared, opening binds exactly these by column name and
    // fails when the result lacks one. Without declared fields, opening makes one per column.
    TDbField& AddField(std::string fieldName, TFieldType dataType, int size = 0, bool required = false);
    const TDbField& FieldByName(std::string_view name) const;
    const std::vector<std::unique_ptr<TDbField>>& Fields() const;

    void Open();
    void Close();
    bool Active() const { return FActive; }
    // Runs a statement that opens no result; returns the number of rows it changed.
    unsigned long long ExecSQL();

    bool Eof() const { return !FActive || FRow >= FRows.size(); }
    void First() { FRow = 0; }
    void Next() {
        if (!Eof()) ++FRow;
    }
    size_t RecordCount() const { return FRows.size(); }

private:
    friend class TDbField;
    const std::optional<std::string>* Cell(int column) const;
    void BindFields(const std::vector<std::string>& columns, const std::vector<TFieldType>& types);

    TDbConnection* FConnection;
    std::string FSQL;
    TParsedSql FParsed;
    std::vector<TDbParam> FParams;
    std::vector<std::unique_ptr<TDbField>> FDeclaredFields;
    std::vector<std::unique_ptr<TDbField>> FDefaultFields;
    std::vector<TDbRow> FRows;
    size_t FRow = 0;
    bool FActive = false;
};
