#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/container/small_vector.hpp>

// Header fields in the order they were received or added; names compare without regard to case.
class THttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;
    // Room for a usual request's or answer's fields (a file answer has about ten) inside the
    // object, so that filling them makes no allocation for the list itself.
    using FieldList = boost::container::small_vector<Field, 10>;

    // The first field of that name, or nothing.
    std::optional<std::string> Get(std::string_view name) const;
    // The value of the first field of that name, or null; valid until the fields change.
    const std::string* Find(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Replaces every field of that name by one field, or adds it at the end.
    void Set(std::string_view name, std::string_view value);
    void Add(std::string_view name, std::string_view value);
    void Remove(std::string_view name);
    void Clear() { FFields.clear(); }
    // The field at index (at most the number of fields) becomes name and value, in the room of the
    // field there, if any; with Truncate, fields are filled anew without making their room again.
    void SetAt(size_t index, std::string_view name, std::string_view value);
    // Drops the fields from count on.
    void Truncate(size_t count) {
        if (count < FFields.size()) FFields.resize(count);
    }

    const FieldList& Fields() const { return FFields; }
    bool Empty() const { return FFields.empty(); }

private:
    FieldList FFields;
};
