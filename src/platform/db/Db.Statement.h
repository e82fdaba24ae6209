#pragma once

#include "platform/db/Db.Link.h"
#include "platform/db/Db.SqlText.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

// A value handed to a statement parameter: null, an integer or a text.
using TDbValue = std::variant<std::monostate, long long, std::string>;

// A named statement parameter and the value it is bound with.
struct TDbParam {
    std::string Name;
    TDbValue Value;
};

enum class TFieldType { Integer, String };

// One row of a result, each value as text (null stays empty).
using TDbRow = std::vector<std::optional<std::string>>;

// The prepared statement of one execution on a link: one the link kept from an earlier execution of
// the same text, or a new one. Afterwards a pooled link keeps it again; otherwise, or after a
// failure, it is closed. A failure that broke the session marks the link failed.
class TStatement {
public:
    TStatement(TDbLink& link, const std::string& sql);
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    // Raises the statement's error; a client-side one marks the link failed.
    [[noreturn]] void Fail();

    // Prepares the statement (unless it was kept prepared) and executes it with the parameter
    // values bound by name (a name without a value is bound as null).
    void Execute(const TParsedSql& parsed, const std::vector<TDbParam>& params);
    // The names and field types of the result's columns; raises when the statement has no result.
    void ReadColumns(std::vector<std::string>& columns, std::vector<TFieldType>& types);
    // Every row of the executed statement. A value longer than the first buffer is fetched again whole.
    std::vector<TDbRow> FetchAll(unsigned columnCount);
    // Whether the execution opened a result.
    bool HasResult();
    // The number of rows the execution changed.
    unsigned long long AffectedRows();
    // Closes the statement instead of keeping it (a result nobody reads is discarded with it).
    void Discard() { FOk = false; }

private:
    // Notes what the executed statement may have done to the session.
    void Executed();

    st_mysql_stmt* FStmt = nullptr;
    bool FPrepared = false;
    TDbLink& FLink;
    const std::string& FSql;
    bool FOk = true;
};
