#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/Http.Headers.h"

// Conditional and range requests for a file (RFC 9110 sections 13 and 14), as plain functions of
// the request's fields and the file's validators, so the rules can be checked without a server.

// What identifies one version of a file: its strong entity tag (quotes included), its modification
// time in whole seconds and its size. LastModifiedStrong: the modification time lies at least a
// second before the answer's Date, so no later change within that second can share it; only then
// may an If-Range date select a part.
struct TFileValidators {
    std::string_view ETag;
    std::time_t LastModified = 0;
    uint64_t Size = 0;
    bool LastModifiedStrong = true;
};

// A strong entity tag from the file's identity and change: inode, size and modification time
// with nanoseconds, in hexadecimal: "\"inode-size-nanoseconds\"".
std::string FileEntityTag(uint64_t inode, uint64_t size, int64_t mtimeSeconds, int64_t mtimeNanoseconds);

// The request fields that decide a file answer; list fields that came several times are joined
// with ", ", the others are taken from their first field.
struct TConditionalFields {
    std::optional<std::string> IfMatch{};
    std::optional<std::string> IfNoneMatch{};
    std::optional<std::string> IfModifiedSince{};
    std::optional<std::string> IfUnmodifiedSince{};
    std::optional<std::string> IfRange{};
    std::optional<std::string> Range{};
};
TConditionalFields ConditionalFieldsOf(const THttpHeaders& headers);

// The answer for a file: 200 with the whole file, 206 with one range, 304, 412 or 416. First and
// Length are the bytes to send (for 200 the whole file).
struct TFileAnswer {
    int Status = 200;
    uint64_t First = 0;
    uint64_t Length = 0;
    bool operator==(const TFileAnswer&) const = default;
};

// The preconditions in RFC 9110's order (If-Match, else If-Unmodified-Since; then If-None-Match,
// else If-Modified-Since; then If-Range and Range), for a GET or HEAD of the file. Range counts
// for GET only; a Range with several ranges gets the whole file; one that is not understood is
// ignored.
TFileAnswer DecideFileAnswer(bool isGet, const TConditionalFields& fields, const TFileValidators& file);

// Whether an entity-tag list ("*" or tags separated by commas) holds tag: compared strongly (both
// strong and the same) or weakly (the same opaque text). A malformed list matches from what
// could be read before the fault.
bool EntityTagListMatches(std::string_view list, std::string_view tag, bool strong);
