/*
 * Binds values to SQL text and runs it through the query layer, and turns a table count into a
 * problem text; DoQuery and DoExec both go through Prepare first.
 */
#include "data/uLibrary.h"

namespace {

// Replaces the query's SQL text and binds values to its parameters, in order.
void Prepare(TDbQuery& uq, const std::string& sql, const std::vector<TDbValue>& values) {
    uq.Close();
    uq.SetSQL(sql);
    auto& params = uq.Params();
    // Compared before the first assignment, so a mismatch binds nothing and the caller never
    // reaches Open or ExecSQL.
    if (params.size() != values.size())
        throw EDatabaseError("The statement has " + std::to_string(params.size()) + " parameters, but " +
                             std::to_string(values.size()) + " values were given");
    for (size_t i = 0; i < values.size(); ++i)
        params[i].Value = values[i];
}

} // namespace

void DoQuery(TDbQuery& uq, const std::string& sql, const std::vector<TDbValue>& values) {
    Prepare(uq, sql, values);
    uq.Open();
}

void DoExec(TDbConnection& connection, const std::string& sql, const std::vector<TDbValue>& values) {
    TDbQuery query(&connection);
    Prepare(query, sql, values);
    query.ExecSQL();
}

std::string TablesProblem(TDbConnection& connection, const std::string& countSql, int expected,
                          const std::string& missing) {
    try {
        TDbQuery query(&connection);
        query.SetSQL(countSql);
        query.Open();
        // The count is compared as text; a query that returns no row falls through to missing,
        // like a wrong count.
        if (!query.Eof() && query.Fields()[0]->AsString() == std::to_string(expected)) return "";
    } catch (const std::exception& e) {
        return e.what();
    }
    return missing;
}
