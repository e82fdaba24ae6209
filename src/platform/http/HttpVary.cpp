/*
 * Finds and extends the list of request headers named in "Vary" without listing a token twice.
 * AddToVary asks VaryCovers first and leaves the headers alone when that already holds, so
 * repeating a call changes nothing.
 */
#include "platform/http/HttpVary.h"

#include <string>

namespace {

constexpr std::string_view VARY = "Vary";

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool VaryCovers(const THttpHeaders& headers, std::string_view token) {
    for (const auto& [name, value] : headers.Fields()) {
        if (!EqualsIgnoreCase(name, VARY)) continue;
        std::string_view rest = value;
        while (true) {
            // Without a comma, substr(0, npos) takes all that is left. "Accept, Origin" gives
            // "Accept", then " Origin", which is trimmed to "Origin" before the loop ends.
            auto comma = rest.find(',');
            auto item = TrimBlanks(rest.substr(0, comma));
            if (item == "*" || EqualsIgnoreCase(item, token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

void AddToVary(THttpHeaders& headers, std::string_view token) {
    if (VaryCovers(headers, token)) return;
    const std::string* only = nullptr;
    int count = 0;
    for (const auto& [name, value] : headers.Fields())
        if (EqualsIgnoreCase(name, VARY)) {
            only = &value;
            ++count;
        }
    // One field gets the token appended; with none or several, a field of its own is as good.
    if (count != 1) {
        headers.Add(VARY, token);
        return;
    }
    // A single field that is blank is replaced by the token alone, so that the list does not start
    // with a comma.
    std::string joined = TrimBlanks(*only).empty() ? std::string() : *only + ", ";
    joined += token;
    headers.Set(VARY, joined);
}
