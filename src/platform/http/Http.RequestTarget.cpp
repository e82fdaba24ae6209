#include "platform/http/Http.RequestTarget.h"

#include "platform/os/Os.Text.h"

std::vector<std::string> RouteSegments(std::string_view rawPath) {
    std::vector<std::string> segments;
    RouteSegmentsInto(rawPath, segments);
    return segments;
}

namespace {

// segment becomes raw percent-decoded in lower case: in one pass over raw when it holds no escape,
// as a route's segments do.
void LowerDecodedInto(std::string& segment, std::string_view raw) {
    segment.resize(raw.size());
    char* out = segment.data();
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%') {
            segment.clear();
            AppendPercentDecoded(segment, raw);
            return LowerCaseInPlace(segment);
        }
        out[i] = LowerAscii(c);
    }
}

} // namespace

void RouteSegmentsInto(std::string_view rawPath, std::vector<std::string>& segments) {
    // The segments of SplitPathSegments, each written over the one there was.
    size_t count = 0;
    std::string_view rest = rawPath;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        if (count == segments.size()) segments.emplace_back();
        LowerDecodedInto(segments[count++], rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
        // A path that ends with "/" has an empty last segment.
        if (rest.empty()) {
            if (count == segments.size()) segments.emplace_back();
            segments[count++].clear();
        }
    }
    if (count > 0 && segments[count - 1].empty()) --count;
    segments.resize(count);
}

void SplitTarget(std::string_view target, THttpRequest& request) {
    // Each part is written over what the request held, keeping its room.
    request.Target.assign(target);
    std::string_view rest = target;
    size_t hash = rest.find('#');
    request.Fragment.assign(hash == std::string_view::npos ? std::string_view() : rest.substr(hash));
    rest = rest.substr(0, hash);
    size_t question = rest.find('?');
    request.RawQuery.assign(question == std::string_view::npos ? std::string_view() : rest.substr(question));
    rest = rest.substr(0, question);
    if (!rest.empty() && rest.front() != '/') {
        size_t scheme = rest.find("://");
        if (scheme != std::string_view::npos) {
            size_t slash = rest.find('/', scheme + 3);
            rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
        }
    }
    request.RawPath.assign(rest);
    request.Path.clear();
    AppendPercentDecoded(request.Path, request.RawPath);
    request.Query.clear();
    AppendPercentDecoded(request.Query, request.RawQuery);
}
