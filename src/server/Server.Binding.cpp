/*
 * Carries values from the text of a request to an operation's arguments. ParseBodyMembers turns a
 * body into members, and BindParameters picks from them one string per parameter, in declaration
 * order; ParseQuery does the reading for query text. Failures leave as exceptions, so a caller
 * that gets arguments has a complete set.
 */
#include "server/Server.Binding.h"

#include <optional>

#include "platform/http/Http.Request.h"
#include "platform/json/Json.Members.h"
#include "platform/os/Os.Text.h"
#include "server/Server.Errors.h"

namespace {

// Being noreturn, it lets the catch block in ParseBodyMembers end without a return value.
[[noreturn]] void InvalidJson(const std::string& message) {
    throw EHttpException(400, message, "InvalidJson");
}

} // namespace

bool IsJsonContentType(std::string_view contentType) {
    std::string_view type = TrimBlanks(contentType.substr(0, contentType.find(';')));
    return contentType.empty() || SameText(type, "application/json");
}

bool AcceptsJson(std::string_view accept) {
    return !ForEachListEntry(accept, [](std::string_view entry) {
        const std::string type = LowerCase(TrimBlanks(entry.substr(0, entry.find(';'))));
        return type != "*/*" && type != "application/json" && type != "application/*";
    });
}

TNamedValues ParseQuery(std::string_view query) {
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    auto decode = [](std::string_view part) {
        std::string text(part);
        // Plus signs are replaced before percent-decoding, so an encoded one survives: "a%2Bb+c"
        // gives "a+b c".
        for (char& c : text)
            if (c == '+') c = ' ';
        return PercentDecode(text);
    };
    TNamedValues values;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            // Only the first "=" separates, so "a=b=c" has the value "b=c".
            size_t eq = pair.find('=');
            values.emplace_back(decode(pair.substr(0, eq)),
                                eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return values;
}

std::vector<TJsonMember> ParseBodyMembers(std::string_view body) {
    if (body.empty()) return {};
    try {
        return ParseJsonObjectMembers(body, MAX_BODY_DEPTH);
    } catch (const EJsonParseError& e) {
        InvalidJson(e.Reason());
    }
}

TServiceArguments BindParameters(const TServiceOperation& operation,
                                 const std::vector<TJsonMember>& members) {
    const auto& parameters = operation.Parameters;
    // Points into members, where a later match overwrites an earlier one: for the parameter a,
    // {"a":1,"A":"x"} binds "x", and the number is never checked.
    std::vector<const TJsonMember*> bound(parameters.size(), nullptr);
    for (const auto& member : members) {
        if (parameters.size() == 1 && member.Name == "value") {
            bound[0] = &member;
            continue;
        }
        for (size_t i = 0; i < parameters.size(); ++i)
            if (SameText(member.Name, parameters[i])) bound[i] = &member;
    }
    TServiceArguments args;
    // Checked only after all members are bound, so the error depends on the declaration order and
    // not on the order in the body.
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (!bound[i])
            throw EHttpException(400, "Missing value for parameter \"" + parameters[i] + "\"",
                                 "MissingParameter");
        if (bound[i]->Kind != TJsonMember::TKind::String)
            InvalidJson("Value of parameter \"" + parameters[i] + "\" is not a JSON string");
        args.push_back(bound[i]->Value);
    }
    return args;
}
