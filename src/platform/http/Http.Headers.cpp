#include "platform/http/Http.Headers.h"

#include <algorithm>

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::optional<std::string> THttpHeaders::Get(std::string_view name) const {
    for (const auto& field : FFields)
        if (EqualsIgnoreCase(field.first, name)) return field.second;
    return std::nullopt;
}

bool THttpHeaders::Has(std::string_view name) const {
    return std::any_of(FFields.begin(), FFields.end(),
                       [&](const Field& field) { return EqualsIgnoreCase(field.first, name); });
}

void THttpHeaders::Set(std::string_view name, std::string_view value) {
    auto first = std::find_if(FFields.begin(), FFields.end(),
                              [&](const Field& field) { return EqualsIgnoreCase(field.first, name); });
    if (first == FFields.end()) {
        Add(name, value);
        return;
    }
    first->second.assign(value);
    // Later fields of the same name go; the first keeps its place in the order.
    FFields.erase(std::remove_if(first + 1, FFields.end(),
                                 [&](const Field& field) { return EqualsIgnoreCase(field.first, name); }),
                  FFields.end());
}

void THttpHeaders::Add(std::string_view name, std::string_view value) {
    FFields.emplace_back(std::string(name), std::string(value));
}

void THttpHeaders::Remove(std::string_view name) {
    FFields.erase(std::remove_if(FFields.begin(), FFields.end(),
                                 [&](const Field& field) { return EqualsIgnoreCase(field.first, name); }),
                  FFields.end());
}
