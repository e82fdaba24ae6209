#include "platform/http/Http.Headers.h"

#include <algorithm>

#include "platform/os/Os.Text.h"

std::optional<std::string> THttpHeaders::Get(std::string_view name) const {
    if (const std::string* value = Find(name)) return *value;
    return std::nullopt;
}

const std::string* THttpHeaders::Find(std::string_view name) const {
    for (const auto& field : FFields)
        if (SameText(field.first, name)) return &field.second;
    return nullptr;
}

void THttpHeaders::SetAt(size_t index, std::string_view name, std::string_view value) {
    if (index >= FFields.size()) return Add(name, value);
    FFields[index].first.assign(name);
    FFields[index].second.assign(value);
}

bool THttpHeaders::Has(std::string_view name) const {
    return std::any_of(FFields.begin(), FFields.end(),
                       [&](const Field& field) { return SameText(field.first, name); });
}

void THttpHeaders::Set(std::string_view name, std::string_view value) {
    auto first = std::find_if(FFields.begin(), FFields.end(),
                              [&](const Field& field) { return SameText(field.first, name); });
    if (first == FFields.end()) {
        Add(name, value);
        return;
    }
    first->second.assign(value);
    // Later fields of the same name go; the first keeps its place in the order.
    FFields.erase(std::remove_if(first + 1, FFields.end(),
                                 [&](const Field& field) { return SameText(field.first, name); }),
                  FFields.end());
}

void THttpHeaders::Add(std::string_view name, std::string_view value) {
    // Room for a usual request's or answer's fields at once, instead of growing one by one.
    if (FFields.capacity() == 0) FFields.reserve(8);
    FFields.emplace_back(std::string(name), std::string(value));
}

void THttpHeaders::Remove(std::string_view name) {
    FFields.erase(std::remove_if(FFields.begin(), FFields.end(),
                                 [&](const Field& field) { return SameText(field.first, name); }),
                  FFields.end());
}
