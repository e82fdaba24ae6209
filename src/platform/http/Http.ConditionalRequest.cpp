#include "platform/http/Http.ConditionalRequest.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/http/Http.Date.h"
#include "platform/http/Http.FieldList.h"
#include "platform/os/Os.Text.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A run of digits at the front of text, taken off it; saturates instead of overflowing.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
    size_t count = 0;
    uint64_t value = 0;
    while (count < text.size() && IsDigit(text[count])) {
        const uint64_t digit = static_cast<uint64_t>(text[count] - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        ++count;
    }
    if (count == 0) return std::nullopt;
    text.remove_prefix(count);
    return value;
}

bool TakeText(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

// One entity tag at the front of text ("W/" and a quoted opaque part), taken off it.
struct TEntityTag {
    bool Weak = false;
    std::string_view Opaque; // with its quotes
};
std::optional<TEntityTag> TakeEntityTag(std::string_view& text) {
    TEntityTag tag;
    if (text.starts_with("W/")) {
        tag.Weak = true;
        text.remove_prefix(2);
    }
    if (text.empty() || text[0] != '"') return std::nullopt;
    const auto close = text.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    tag.Opaque = text.substr(0, close + 1);
    text.remove_prefix(close + 1);
    return tag;
}

// The Range field read against a file of size bytes.
enum class TRangeKind { Ignored, Several, Unsatisfiable, One };
struct TRange {
    TRangeKind Kind = TRangeKind::Ignored;
    uint64_t First = 0;
    uint64_t Length = 0;
};

TRange ParseRange(std::string_view value, uint64_t size) {
    const auto equals = value.find('=');
    if (equals == std::string_view::npos || !SameText(TrimBlanks(value.substr(0, equals)), "bytes"))
        return {};
    const auto elements = SplitFieldList(value.substr(equals + 1));
    if (elements.empty()) return {};
    TRange range;
    for (auto element : elements) {
        std::optional<uint64_t> first, last;
        if (!element.starts_with('-')) {
            first = TakeNumber(element);
            if (!first) return {};
        }
        if (!TakeText(element, "-")) return {};
        if (!element.empty()) {
            last = TakeNumber(element);
            if (!last || !element.empty()) return {};
        }
        if (first && last && *last < *first) return {};
        if (!first && !last) return {};
        if (elements.size() > 1) continue; // only the syntax counts: several ranges get the whole file
        if (first) {
            if (*first >= size) return {TRangeKind::Unsatisfiable};
            const uint64_t end = last ? std::min(*last, size - 1) : size - 1;
            range = {TRangeKind::One, *first, end - *first + 1};
        } else {
            if (*last == 0 || size == 0) return {TRangeKind::Unsatisfiable};
            const uint64_t length = std::min(*last, size);
            range = {TRangeKind::One, size - length, length};
        }
    }
    return elements.size() > 1 ? TRange{TRangeKind::Several} : range;
}

// If-Range: an entity tag that matches strongly, or the file's own modification time exactly when
// that time is a strong validator.
bool IfRangeHolds(std::string_view value, const TFileValidators& file) {
    value = TrimBlanks(value);
    if (value.starts_with('"') || value.starts_with("W/")) {
        auto tag = TakeEntityTag(value);
        return tag && TrimBlanks(value).empty() && !tag->Weak && tag->Opaque == file.ETag;
    }
    const auto date = ParseHttpDate(value);
    return date && file.LastModifiedStrong && *date == file.LastModified;
}

} // namespace

std::string FileEntityTag(uint64_t inode, uint64_t size, int64_t mtimeSeconds, int64_t mtimeNanoseconds) {
    // Made in one reserved string: three numbers of at most 16 hexadecimal digits, two dashes and
    // the quotes.
    std::string tag;
    tag.reserve(3 * 16 + 4);
    auto appendHex = [&tag](uint64_t value) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
        tag.append(digits, end);
    };
    tag += '"';
    appendHex(inode);
    tag += '-';
    appendHex(size);
    tag += '-';
    appendHex(static_cast<uint64_t>(mtimeSeconds) * 1000000000u + static_cast<uint64_t>(mtimeNanoseconds));
    tag += '"';
    return tag;
}

TConditionalFields ConditionalFieldsOf(const THttpHeaders& headers) {
    TConditionalFields fields;
    // One pass over the fields: the list fields join every field of their name, the others keep
    // their first.
    auto join = [](std::optional<std::string>& field, const std::string& value) {
        if (field)
            field->append(", ").append(value);
        else
            field = value;
    };
    auto first = [](std::optional<std::string>& field, const std::string& value) {
        if (!field) field = value;
    };
    for (const auto& [name, value] : headers.Fields()) {
        switch (name.size()) {
        case 5:
            if (SameText(name, "Range")) first(fields.Range, value);
            break;
        case 8:
            if (SameText(name, "If-Match"))
                join(fields.IfMatch, value);
            else if (SameText(name, "If-Range"))
                first(fields.IfRange, value);
            break;
        case 13:
            if (SameText(name, "If-None-Match")) join(fields.IfNoneMatch, value);
            break;
        case 17:
            if (SameText(name, "If-Modified-Since")) first(fields.IfModifiedSince, value);
            break;
        case 19:
            if (SameText(name, "If-Unmodified-Since")) first(fields.IfUnmodifiedSince, value);
            break;
        default:
            break;
        }
    }
    return fields;
}

TFileAnswer DecideFileAnswer(bool isGet, const TConditionalFields& fields, const TFileValidators& file) {
    // 1 and 2: the client's copy must still be the current one.
    if (fields.IfMatch) {
        if (!EntityTagListMatches(*fields.IfMatch, file.ETag, true)) return {412};
    } else if (fields.IfUnmodifiedSince) {
        const auto date = ParseHttpDate(*fields.IfUnmodifiedSince);
        if (date && file.LastModified > *date) return {412};
    }
    // 3 and 4: the client's copy is still the current one.
    if (fields.IfNoneMatch) {
        if (EntityTagListMatches(*fields.IfNoneMatch, file.ETag, false)) return {304};
    } else if (fields.IfModifiedSince) {
        const auto date = ParseHttpDate(*fields.IfModifiedSince);
        if (date && file.LastModified <= *date) return {304};
    }
    // 5: a part of the file, unless If-Range says the client's copy is another version.
    const TFileAnswer whole{200, 0, file.Size};
    if (!isGet || !fields.Range) return whole;
    if (fields.IfRange && !IfRangeHolds(*fields.IfRange, file)) return whole;
    const auto range = ParseRange(*fields.Range, file.Size);
    switch (range.Kind) {
    case TRangeKind::One:
        return {206, range.First, range.Length};
    case TRangeKind::Unsatisfiable:
        return {416};
    default:
        return whole;
    }
}

bool EntityTagListMatches(std::string_view list, std::string_view tag, bool strong) {
    list = TrimBlanks(list);
    if (list == "*") return true;
    const bool ownWeak = tag.starts_with("W/");
    const std::string_view ownOpaque = ownWeak ? tag.substr(2) : tag;
    while (true) {
        while (!list.empty() && (list[0] == ',' || list[0] == ' ' || list[0] == '\t'))
            list.remove_prefix(1);
        if (list.empty()) return false;
        const auto item = TakeEntityTag(list);
        if (!item) return false;
        if (item->Opaque == ownOpaque && (!strong || (!item->Weak && !ownWeak))) return true;
    }
}
