/*
 * Reads comma-separated header values as views and keeps Vary from gaining a token twice:
 * AddToVary first asks VaryCovers, which splits each Vary field through SplitFieldList.
 */
#include "platform/http/Http.FieldList.h"
#include "platform/os/Os.Text.h"

#include <string>

namespace {

constexpr std::string_view VARY = "Vary";

} // namespace

// The views own no text, so the characters behind value must outlive the result.
std::vector<std::string_view> SplitFieldList(std::string_view value) {
    std::vector<std::string_view> elements;
    ForEachListEntry(value, [&](std::string_view element) {
        if (!element.empty()) elements.push_back(element);
        return true;
    });
    return elements;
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
    // A blank value gets no separator: "Origin" plus "Accept" gives "Origin, Accept", while "  "
    // gives just "Accept". The text is copied because only points into headers, which Set changes.
    std::string joined = TrimBlanks(*only).empty() ? std::string() : *only + ", ";
    joined += token;
    headers.Set(VARY, joined);
}
