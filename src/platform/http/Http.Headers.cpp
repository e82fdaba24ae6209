/*
 * Keeps header fields in one ordered list and searches it from the front, so lookups cost time in
 * proportion to the number of fields, and the first match wins. Get builds on Find, while Set and
 * SetAt fall back to Add when there is no field to overwrite.
 */
#include "platform/http/Http.Headers.h"

#include <algorithm>

#include "platform/os/Os.Text.h"

namespace {

// Field names differ in length far more often than in case: the length decides most comparisons
// without a call.
inline bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SameText(a, b);
}

} // namespace

std::optional<std::string> THttpHeaders::Get(std::string_view name) const {
    // The copy stays valid when the fields change later, unlike the pointer from Find.
    if (const std::string* value = Find(name)) return *value;
    return std::nullopt;
}

const std::string* THttpHeaders::Find(std::string_view name) const {
    for (const auto& field : FFields)
        if (SameName(field.first, name)) return &field.second;
    return nullptr;
}

void THttpHeaders::SetAt(size_t index, std::string_view name, std::string_view value) {
    // An index past the end appends too, so no gap of empty fields can arise.
    if (index >= FFields.size()) return Add(name, value);
    FFields[index].first.assign(name);
    FFields[index].second.assign(value);
}

bool THttpHeaders::Has(std::string_view name) const {
    return std::any_of(FFields.begin(), FFields.end(),
                       [&](const Field& field) { return SameName(field.first, name); });
}

void THttpHeaders::Set(std::string_view name, std::string_view value) {
    auto first = std::find_if(FFields.begin(), FFields.end(),
                              [&](const Field& field) { return SameName(field.first, name); });
    // This return also guards first + 1 below, which needs a real element.
    if (first == FFields.end()) {
        Add(name, value);
        return;
    }
    first->second.assign(value);
    // Later fields of the same name go; the first keeps its place in the order.
    FFields.erase(std::remove_if(first + 1, FFields.end(),
                                 [&](const Field& field) { return SameName(field.first, name); }),
                  FFields.end());
}

void THttpHeaders::Add(std::string_view name, std::string_view value) {
    FFields.emplace_back(std::string(name), std::string(value));
}

void THttpHeaders::Remove(std::string_view name) {
    // The remaining fields keep their order; an absent name leaves the list as it was.
    FFields.erase(std::remove_if(FFields.begin(), FFields.end(),
                                 [&](const Field& field) { return SameName(field.first, name); }),
                  FFields.end());
}
