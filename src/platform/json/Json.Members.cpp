/*
 * Collects the top-level members of a JSON object from Boost.JSON's parser events, without
 * building a value tree. ParseJsonObjectMembers hands the whole text to the parser, which calls
 * TMembersHandler for each piece it recognises. The handler tracks nesting in FDepth and keeps a
 * name in FKey until the value that belongs to it arrives. The list is handed over only after the
 * syntax, the rest of the text and the kind of the top-level value have been checked.
 */
#include "platform/json/Json.Members.h"

#include <boost/json/basic_parser_impl.hpp>

namespace {

namespace json = boost::json;

// Records the members of the top-level object while the parser checks the whole text; values
// nested below the top level are checked and dropped.
class TMembersHandler {
public:
    // The parser requires these four constants of its handler; the largest size_t means that no
    // length is refused here.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    bool TopIsObject = false;
    std::vector<TJsonMember> Members;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        // Must be tested before Begin raises the depth: only the outermost value starts at depth
        // 0.
        if (FDepth == 0) TopIsObject = true;
        return Begin();
    }
    bool on_object_end(std::size_t, json::error_code&) { return End(); }
    bool on_array_begin(json::error_code&) { return Begin(); }
    bool on_array_end(std::size_t, json::error_code&) { return End(); }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) { return Append(s); }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (FDepth == 1) {
            // The parser may deliver a name in pieces: the earlier ones came through on_key_part,
            // and this call brings the last. The clear afterwards gives the moved-from buffer a
            // known empty state for the value that follows.
            FKey = std::move(FText.append(s.data(), s.size()));
            FText.clear();
        }
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) { return Append(s); }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (FDepth == 1) {
            Member(TJsonMember::TKind::String, std::move(FText.append(s.data(), s.size())));
            FText.clear();
        }
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) {
        return Member(TJsonMember::TKind::Other);
    }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) {
        return Member(TJsonMember::TKind::Other);
    }
    bool on_double(double, json::string_view, json::error_code&) { return Member(TJsonMember::TKind::Other); }
    bool on_bool(bool, json::error_code&) { return Member(TJsonMember::TKind::Other); }
    bool on_null(json::error_code&) { return Member(TJsonMember::TKind::Null); }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // A value at the current depth: only the top-level object's members are kept.
    bool Member(TJsonMember::TKind kind, std::string value = {}) {
        // Depth 1 is also the inside of a top-level array. Its elements are recorded with empty
        // names, but the caller then finds TopIsObject false and drops them.
        if (FDepth == 1) Members.push_back({std::move(FKey), kind, std::move(value)});
        return true;
    }
    bool Begin() {
        // Recorded before the depth rises, so the container counts as a member of its parent. In
        // {"a":[1,2]} the array is stored for "a" at depth 1, while 1 and 2 arrive at depth 2 and
        // are ignored.
        Member(TJsonMember::TKind::Other);
        ++FDepth;
        return true;
    }
    bool End() {
        --FDepth;
        return true;
    }
    bool Append(json::string_view s) {
        if (FDepth == 1) FText.append(s.data(), s.size());
        return true;
    }

    int FDepth = 0;
    std::string FKey, FText;
};

[[noreturn]] void Fail(std::size_t position, const std::string& reason) {
    throw EJsonParseError("Invalid JSON at position " + std::to_string(position) + ": " + reason, reason);
}

} // namespace

std::vector<TJsonMember> ParseJsonObjectMembers(std::string_view text, int maxDepth) {
    json::parse_options options;
    options.max_depth = static_cast<std::size_t>(maxDepth);
    json::basic_parser<TMembersHandler> parser(options);
    json::error_code ec;
    // The false says that no more text follows, so an unfinished document is an error instead of a
    // pause. The result is the number of characters consumed.
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) Fail(used, ec.message());
    // The parser stops after one value; anything but blanks after it is no JSON text.
    if (text.find_first_not_of(" \t\r\n", used) != std::string_view::npos)
        Fail(used, json::error_code(json::error::extra_data).message());
    if (!parser.handler().TopIsObject)
        throw EJsonParseError("The JSON text does not hold an object", "JSON object expected");
    return std::move(parser.handler().Members);
}
