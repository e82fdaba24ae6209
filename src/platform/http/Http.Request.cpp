/*
 * Decodes percent escapes and splits request paths into decoded segments. The split is made on the
 * raw path and each piece is decoded after it, so an escaped slash stays inside its segment:
 * "/a%2Fb/c" gives "a/b" and "c".
 */
#include "platform/http/Http.Request.h"

#include <algorithm>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string PercentDecode(std::string_view text) {
    // Most components hold no escape at all.
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    AppendPercentDecoded(out, text);
    return out;
}

void AppendPercentDecoded(std::string& out, std::string_view text) {
    if (text.find('%') == std::string_view::npos) {
        out.append(text);
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there: "%4" at the end, like "%zz", is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2f" gives 2 * 16 + 15 = 47, a slash. The output is not decoded again, so
                // "%2541" becomes "%41".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
}

std::string THttpRequest::Authority() const {
    return Headers.Get("Host").value_or(std::string());
}

namespace {

// The segments of rawPath from the skip+1st on, by the rule of PathSegments; the skipped ones are
// never decoded.
std::vector<std::string> SegmentsFrom(std::string_view rawPath, size_t skip) {
    std::string_view rest = rawPath;
    std::vector<std::string> segments;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return segments;
    // With "/a/b/c" and skip 2, "a/" and "b/" are cut and "c" is left. A path that runs out of
    // slashes first yields nothing, so "/a" with skip 1 gives no segment, while "/a/" gives one
    // empty one.
    for (; skip > 0; --skip) {
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return segments;
        rest.remove_prefix(slash + 1);
    }
    segments.reserve(static_cast<size_t>(std::count(rest.begin(), rest.end(), '/')) + 1);
    while (true) {
        size_t slash = rest.find('/');
        segments.push_back(PercentDecode(rest.substr(0, slash)));
        if (slash == std::string_view::npos) return segments;
        rest.remove_prefix(slash + 1);
    }
}

} // namespace

std::vector<std::string> SplitPathSegments(std::string_view rawPath) {
    return SegmentsFrom(rawPath, 0);
}

std::vector<std::string> THttpRequest::PathSegments() const {
    return SplitPathSegments(RawPath);
}

std::vector<std::string> THttpRequest::OwnSegments() const {
    return SegmentsFrom(RawPath, PrefixSegmentCount);
}
