#include "server/Server.Binding.h"

#include <optional>

#include <boost/json/basic_parser_impl.hpp>

#include "platform/http/Http.Request.h"
#include "platform/os/Os.Text.h"
#include "server/Server.Errors.h"

namespace {

std::string_view Trim(std::string_view s) {
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

[[noreturn]] void InvalidJson(const std::string& message) {
    throw EHttpException(400, message, "InvalidJson");
}

// Collects the members of the top-level object while the parser checks the whole text; values
// nested below the top level are checked and dropped.
class TMemberCollector {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    std::vector<TBodyMember> Members;
    bool TopIsObject = false;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&) {
        if (FDepth == 0)
            TopIsObject = true;
        else
            Value(false);
        ++FDepth;
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) {
        --FDepth;
        return true;
    }
    bool on_array_begin(boost::json::error_code&) {
        Value(false);
        ++FDepth;
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) {
        --FDepth;
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (FDepth == 1) FText.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (FDepth == 1) {
            FText.append(s.data(), s.size());
            FKey = std::move(FText);
            FText.clear();
        }
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (FDepth == 1) FText.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (FDepth == 1) FText.append(s.data(), s.size());
        Value(true);
        FText.clear();
        return true;
    }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code&) { return Value(false); }
    bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) { return Value(false); }
    bool on_double(double, boost::json::string_view, boost::json::error_code&) { return Value(false); }
    bool on_bool(bool, boost::json::error_code&) { return Value(false); }
    bool on_null(boost::json::error_code&) { return Value(false); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    // A value has begun or ended at the current depth; only the top level's members are kept.
    bool Value(bool isString) {
        if (FDepth == 1) Members.push_back({std::move(FKey), isString ? FText : std::string(), isString});
        return true;
    }

    int FDepth = 0;
    std::string FKey;
    std::string FText;
};

} // namespace

bool IsJsonContentType(std::string_view contentType) {
    std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
    return contentType.empty() || SameText(type, "application/json");
}

bool AcceptsJson(std::string_view accept) {
    while (true) {
        size_t comma = accept.find(',');
        std::string_view entry = accept.substr(0, comma);
        std::string type = LowerCase(Trim(entry.substr(0, entry.find(';'))));
        if (type == "*/*" || type == "application/json" || type == "application/*") return true;
        if (comma == std::string_view::npos) return false;
        accept.remove_prefix(comma + 1);
    }
}

TNamedValues ParseQuery(std::string_view query) {
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    auto decode = [](std::string_view part) {
        std::string text(part);
        for (char& c : text)
            if (c == '+') c = ' ';
        return PercentDecode(text);
    };
    TNamedValues values;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            values.emplace_back(decode(pair.substr(0, eq)),
                                eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return values;
}

std::vector<TBodyMember> ParseBodyMembers(std::string_view body) {
    if (body.empty()) return {};
    boost::json::parse_options options;
    options.max_depth = MAX_BODY_DEPTH;
    boost::json::basic_parser<TMemberCollector> parser(options);
    boost::json::error_code ec;
    size_t used = parser.write_some(false, body.data(), body.size(), ec);
    if (!ec && used < body.size()) ec = boost::json::error::extra_data;
    if (ec) InvalidJson(ec.message());
    if (!parser.handler().TopIsObject) InvalidJson("JSON object expected");
    return std::move(parser.handler().Members);
}

TServiceArguments BindParameters(const TServiceOperation& operation,
                                 const std::vector<TBodyMember>& members) {
    const auto& parameters = operation.Parameters;
    std::vector<const TBodyMember*> bound(parameters.size(), nullptr);
    for (const auto& member : members) {
        if (parameters.size() == 1 && member.Name == "value") {
            bound[0] = &member;
            continue;
        }
        for (size_t i = 0; i < parameters.size(); ++i)
            if (SameText(member.Name, parameters[i])) bound[i] = &member;
    }
    TServiceArguments args;
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (!bound[i])
            throw EHttpException(400, "Missing value for parameter \"" + parameters[i] + "\"",
                                 "MissingParameter");
        if (!bound[i]->IsString)
            InvalidJson("Value of parameter \"" + parameters[i] + "\" is not a JSON string");
        args.push_back(bound[i]->Value);
    }
    return args;
}
