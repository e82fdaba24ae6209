#include "platform/json/Json.Members.h"

#include <boost/json/basic_parser_impl.hpp>

namespace {

namespace json = boost::json;

// Records the members of the top-level object; everything below them only counts the depth.
struct TMembersHandler {
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    int depth = 0;
    bool topIsObject = false;
    std::string key, text;
    std::vector<TJsonMember> members;

    void Member(TJsonMember::TKind kind, std::string value = {}) {
        if (depth == 1) members.push_back({key, kind, std::move(value)});
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        if (depth == 0) topIsObject = true;
        Member(TJsonMember::TKind::Other);
        ++depth;
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        --depth;
        return true;
    }
    bool on_array_begin(json::error_code&) {
        Member(TJsonMember::TKind::Other);
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        --depth;
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth == 1) text.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (depth == 1) {
            key = std::move(text.append(s.data(), s.size()));
            text.clear();
        }
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth == 1) text.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (depth == 1) {
            Member(TJsonMember::TKind::String, std::move(text.append(s.data(), s.size())));
            text.clear();
        }
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return Other(); }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return Other(); }
    bool on_double(double, json::string_view, json::error_code&) { return Other(); }
    bool on_bool(bool, json::error_code&) { return Other(); }
    bool on_null(json::error_code&) {
        Member(TJsonMember::TKind::Null);
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    bool Other() {
        Member(TJsonMember::TKind::Other);
        return true;
    }
};

} // namespace

std::vector<TJsonMember> ParseJsonObjectMembers(std::string_view text) {
    json::basic_parser<TMembersHandler> parser(json::parse_options{});
    json::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) throw EJsonParseError("Invalid JSON at position " + std::to_string(used) + ": " + ec.message());
    // The parser stops after one value; anything but blanks after it is no JSON text.
    if (text.find_first_not_of(" \t\r\n", used) != std::string_view::npos)
        throw EJsonParseError("Invalid JSON at position " + std::to_string(used) + ": extra data");
    if (!parser.handler().topIsObject) throw EJsonParseError("The JSON text does not hold an object");
    return std::move(parser.handler().members);
}
