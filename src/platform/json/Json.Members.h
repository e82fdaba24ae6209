#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Os.Exception.h"

// A text that is not the JSON its reader expects. Reason() is the fault in the parser's own words
// ("syntax error", "extra data", "too deep", ...), or "JSON object expected" for valid JSON whose
// top-level value is not an object; the message adds where the fault stands.
class EJsonParseError : public Exception {
public:
    explicit EJsonParseError(std::string message, std::string reason = {})
        : Exception(std::move(message), "EJSONParseException"), FReason(std::move(reason)) {}
    const std::string& Reason() const { return FReason; }

private:
    std::string FReason;
};

// One member of a JSON object, as it stands in the text.
struct TJsonMember {
    enum class TKind { String, Null, Other };
    std::string Name;
    TKind Kind = TKind::Other;
    std::string Value; // the string's value for TKind::String
};

// The deepest nesting of arrays and objects a text may have unless the caller says otherwise.
constexpr int JSON_DEFAULT_MAX_DEPTH = 32;

// The members of the object that the UTF-8 text holds, in the order of the text and with every
// repetition of a name (a generic JSON value would keep only the last one). Nested objects and arrays
// are checked and given as TKind::Other. Raises EJsonParseError when the text is not valid JSON, is
// nested deeper than maxDepth, or its top-level value is not an object.
std::vector<TJsonMember> ParseJsonObjectMembers(std::string_view text, int maxDepth = JSON_DEFAULT_MAX_DEPTH);
