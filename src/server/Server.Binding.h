#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/Json.Members.h"
#include "server/Server.Contracts.h"

// How a request's values reach an operation's parameters, and the media-type checks around it. Each
// failure is an EHttpException with the status and code a client sees.

// Deepest nesting of arrays and objects that a request body may have; deeper bodies are refused
// before they can cost much memory or stack.
constexpr int MAX_BODY_DEPTH = 64;

// Whether a Content-Type value admits a JSON body: absent (empty) or "application/json" ignoring
// case, after cutting everything from the first ";" and trimming blanks.
bool IsJsonContentType(std::string_view contentType);

// Whether an Accept value admits a JSON answer: one of its comma-separated entries, trimmed, cut at
// ";" and compared in lower case, is "*/*", "application/json" or "application/*".
bool AcceptsJson(std::string_view accept);

// A parsed request value list: name and value in the order received.
using TNamedValues = std::vector<std::pair<std::string, std::string>>;

// The name=value pairs of a query ("?a=1&b=2", with or without "?"), percent-decoded, "+" read as
// a blank; a pair without "=" has an empty value.
TNamedValues ParseQuery(std::string_view query);

// The members of a JSON body holding one object, in the order received, duplicates kept. An empty
// body has none. Raises 400 "InvalidJson" with the parser's message for text that is not JSON or is
// nested deeper than MAX_BODY_DEPTH, and for JSON that is not an object.
std::vector<TJsonMember> ParseBodyMembers(std::string_view body);

// Binds members to the operation's parameters: names compared ignoring case, the later of two wins,
// "value" (exact case) also names the only parameter of a one-parameter operation, other members
// are skipped. Raises 400 "MissingParameter" for the first parameter, in declaration order, without
// a value, and 400 "InvalidJson" when a parameter's value is not a JSON string.
TServiceArguments BindParameters(const TServiceOperation& operation, const std::vector<TJsonMember>& members);
