/*
 * Splits comma-separated field values and keeps the Vary header free of tokens it already covers.
 * The trimmed text and the split elements are views into the caller's text, which must outlive
 * them.
 */
#include "platform/http/Http.FieldList.h"
#include "platform/os/Os.Text.h"

#include <string>

namespace {

constexpr std::string_view VARY = "Vary";

} // namespace

std::string_view TrimFieldBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> SplitFieldList(std::string_view value) {
    std::vector<std::string_view> elements;
    // Each turn cuts one element off the front: "a, ,b" gives "a" and "b". Without a comma, substr
    // takes all that is left, so the last element is kept before the return.
    while (true) {
        auto comma = value.find(',');
        auto element = TrimFieldBlanks(value.substr(0, comma));
        if (!element.empty()) elements.push_back(element);
        if (comma == std::string_view::npos) return elements;
        value.remove_prefix(comma + 1);
    }
}

bool VaryCovers(const THttpHeaders& headers, std::string_view token) {
    for (const auto& [name, value] : headers.Fields()) {
        if (!SameText(name, VARY)) continue;
        for (auto element : SplitFieldList(value))
            if (element == "*" || SameText(element, token)) return true;
    }
    return false;
}

void AddToVary(THttpHeaders& headers, std::string_view token) {
    if (VaryCovers(headers, token)) return;
    const std::string* only = nullptr;
    int count = 0;
    for (const auto& [name, value] : headers.Fields())
        if (SameText(name, VARY)) {
            only = &value;
            ++count;
        }
    // One field gets the token appended; with none or several, a field of its own is as good.
    if (count != 1) {
        headers.Add(VARY, token);
        return;
    }
    // Joined in a string of its own because only points into the field that Set overwrites.
    // "Origin" plus "Accept-Encoding" gives "Origin, Accept-Encoding"; a blank value gives the
    // token alone.
    std::string joined = TrimFieldBlanks(*only).empty() ? std::string() : *only + ", ";
    joined += token;
    headers.Set(VARY, joined);
}
