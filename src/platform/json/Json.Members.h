#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Os.Exception.h"

// A text that is not the JSON its reader expects.
class EJsonParseError : public Exception {
public:
    explicit EJsonParseError(std::string message) : Exception(std::move(message), "EJSONParseException") {}
};

// One member of a JSON object, as it stands in the text.
struct TJsonMember {
    enum class TKind { String, Null, Other };
    std::string Name;
    TKind Kind = TKind::Other;
    std::string Value; // the string's value for TKind::String
};

// The members of the object that the UTF-8 text holds, in the order of the text and with every
// repetition of a name (a generic JSON value would keep only the last one). Nested objects and arrays
// are checked and given as TKind::Other. Raises EJsonParseError when the text is not valid JSON or its
// top-level value is not an object.
std::vector<TJsonMember> ParseJsonObjectMembers(std::string_view text);
