/*
 * Checks and takes apart the text parts of HTTP messages and server URLs, without reading or
 * writing a connection. CheckRequestHead judges a request's target and framing headers and answers
 * 0 or the status to refuse with, relying on the host, target and length checks here. SplitTarget
 * fills a request's path, query and fragment, and RouteSegmentsInto cuts a raw path into the
 * lower-case segments used for routing. ParseBaseUrl and FormatPrefix deal with configured URLs
 * instead, and report trouble by exception. The functions share no state.
 */
#include "platform/http/Http.Wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>

#include "platform/http/Http.FieldList.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Text.h"

namespace {

// Empty text is refused, as are signs and blanks, so callers can convert what passes without
// further checks on its characters.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number that a run of at most 18 digits writes.
uint64_t DigitsValue(std::string_view digits) {
    // Eighteen nines stay below 2^63, so the sum cannot overflow; the caller here passes at most
    // five digits.
    uint64_t value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

// Plain ASCII ranges, so the answer depends neither on the locale nor on the sign of char.
bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsUnreservedOrSubDelim(char c) {
    if (IsAlnum(c)) return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// A registered name: unreserved characters, sub-delimiters and percent escapes.
bool IsRegName(std::string_view name) {
    // An empty name passes, so a caller that needs a host must test for one itself, as
    // IsValidRequestTarget does.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            // Both digits must lie within the name: in "%4" the index i + 2 equals the size and
            // the name is refused.
            if (i + 2 >= name.size() || !IsHex(name[i + 1]) || !IsHex(name[i + 2])) return false;
            i += 2;
        } else if (!IsUnreservedOrSubDelim(name[i])) {
            return false;
        }
    }
    return true;
}

// What stands between "[" and "]": an IPv6 address, or "v", hex digits, "." and a future form.
bool IsIpLiteralBody(std::string_view body) {
    if (!body.empty() && (body.front() == 'v' || body.front() == 'V')) {
        size_t dot = body.find('.');
        // The first dot ends the version. "v1.a" passes; "v.a" has no hex digit (dot is 1) and
        // "v1." has nothing after the dot.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == body.size()) return false;
        if (!std::all_of(body.begin() + 1, body.begin() + static_cast<std::ptrdiff_t>(dot), IsHex))
            return false;
        return std::all_of(body.begin() + static_cast<std::ptrdiff_t>(dot) + 1, body.end(),
                           [](char c) { return IsUnreservedOrSubDelim(c) || c == ':'; });
    }
    // The longest text form of an IPv6 address has 45 characters, so the buffer holds it and its
    // terminator. The copy is needed because inet_pton wants a terminated string and a view has
    // none.
    if (body.empty() || body.size() > 45) return false;
    char text[46];
    body.copy(text, body.size());
    text[body.size()] = '\0';
    unsigned char address[16];
    return ::inet_pton(AF_INET6, text, address) == 1;
}

} // namespace

// Brackets decide how the port is found, since an IPv6 address has colons of its own. "[::1]:8080"
// gives the body "::1" and port "8080"; an unbracketed "::1" is cut at its first colon, leaving
// the port ":1", which is refused.
bool IsValidHostPort(std::string_view text) {
    std::string_view host = text;
    std::string_view port;
    bool hasPort = false;
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos || !IsIpLiteralBody(host.substr(1, close - 1))) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            hasPort = true;
            port = rest.substr(1);
        }
    } else {
        size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            hasPort = true;
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        if (!IsRegName(host)) return false;
    }
    // "host:" with an empty port is allowed by the URI syntax; a port names at most 65535.
    if (!hasPort || port.empty()) return true;
    // The length is tested before the value is computed, so "000080" is refused although it would
    // make 80.
    return AllDigits(port) && port.size() <= 5 && DigitsValue(port) <= 65535;
}

// Accepts "*" for OPTIONS, anything that starts with "/", and an absolute http URL. Other forms
// are refused, among them the bare "host:443" of a CONNECT request and an https URL.
bool IsValidRequestTarget(std::string_view method, std::string_view target) {
    if (target == "*") return method == "OPTIONS";
    if (!target.empty() && target.front() == '/') return true;
    constexpr std::string_view scheme = "http://";
    if (target.size() < scheme.size() || !SameText(target.substr(0, scheme.size()), scheme)) return false;
    std::string_view rest = target.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // An http URI names a host: an empty one is invalid.
    return !authority.empty() && authority.front() != ':' && IsValidHostPort(authority);
}

THttpBaseUrl ParseBaseUrl(const std::string& url) {
    THttpBaseUrl result;
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        throw Exception("Not a valid server URL: \"" + url + "\"");
    result.Scheme = LowerCase(std::string_view(url).substr(0, schemeEnd));
    std::string_view rest = std::string_view(url).substr(schemeEnd + 3);
    size_t pathStart = rest.find('/');
    std::string_view authority = rest.substr(0, pathStart);
    result.Path = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    // The port follows the last ":" that is not inside an IPv6 literal.
    size_t colon = authority.rfind(':');
    // In "[::1]" the last colon stands before the bracket, so no port is cut off and the host
    // keeps its brackets.
    size_t bracket = authority.rfind(']');
    std::string_view portText;
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        portText = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    result.Host = std::string(authority);
    // "host:" gets the default port just as "host" does; any scheme but https gets 80.
    if (portText.empty()) {
        result.Port = result.Scheme == "https" ? 443 : 80;
    } else {
        // Digits and length are tested first, so std::stoul neither throws nor meets a number too
        // large for it; the limit makes the cast to 16 bits lossless.
        if (!AllDigits(portText) || portText.size() > 5 || std::stoul(std::string(portText)) > 65535)
            throw Exception("Not a valid port in the server URL: \"" + url + "\"");
        result.Port = static_cast<uint16_t>(std::stoul(std::string(portText)));
    }
    if (result.Host.empty()) throw Exception("Not a valid server URL: \"" + url + "\"");
    return result;
}

std::string FormatPrefix(const THttpBaseUrl& url, uint16_t port) {
    return url.Scheme + "://+:" + std::to_string(port) + url.Path;
}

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
            // At the first escape the work so far is dropped and the whole segment decoded anew.
            // Lower-casing comes after decoding, since an escape can yield a capital: "%41" is
            // "A".
            segment.clear();
            AppendPercentDecoded(segment, raw);
            return LowerCaseInPlace(segment);
        }
        out[i] = LowerAscii(c);
    }
}

} // namespace

// Splits on "/" before decoding, so an escaped slash stays inside its segment. "/Api//x/" gives
// "api", "" and "x": an empty segment in the middle counts, the one after the final slash does
// not. Strings already in segments are reused, which spares allocations when a caller passes the
// same vector again.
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
    // Makes "/a/" and "/a" the same route. Only one empty segment goes: "a//" still ends with one.
    if (count > 0 && segments[count - 1].empty()) --count;
    // Drops what a longer path left behind from an earlier call.
    segments.resize(count);
}

// target is read through views until the path is stored, so it must not point into the request's
// Fragment or RawQuery, which are overwritten on the way.
void SplitTarget(std::string_view target, THttpRequest& request) {
    // Each part is written over what the request held, keeping its room.
    request.Target.assign(target);
    std::string_view rest = target;
    // The fragment is cut before the query because a "?" after "#" belongs to the fragment:
    // "/a?b=1#c?d" gives "#c?d", "?b=1" and "/a". Both parts keep their leading mark.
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
    // Cleared first because the decoder appends.
    request.Path.clear();
    AppendPercentDecoded(request.Path, request.RawPath);
    request.Query.clear();
    AppendPercentDecoded(request.Query, request.RawQuery);
}

// Answers 0 when the head is acceptable, otherwise the status to refuse it with. version is
// written as two digits, 11 for HTTP/1.1, from which on a Host field is required.
int CheckRequestHead(std::string_view method, std::string_view target, unsigned version,
                     const THttpHeaders& headers) {
    if (!IsValidRequestTarget(method, target)) return 400;
    int hosts = 0;
    bool hasLength = false, hasCoding = false;
    std::vector<std::string> codings;
    for (const auto& [name, value] : headers.Fields()) {
        if (SameText(name, "Host")) {
            ++hosts;
            if (!IsValidHostPort(TrimBlanks(value))) return 400;
        } else if (SameText(name, "Content-Length")) {
            if (ParseContentLength(TrimBlanks(value)) < 0) return 400;
            hasLength = true;
        } else if (SameText(name, "Transfer-Encoding")) {
            hasCoding = true;
            // Codings gather over all fields in received order, so the last one is the last of the
            // whole message. Parameters are cut and empty items skipped: "gzip;q=1, , Chunked"
            // adds "gzip" and "chunked".
            for (auto item : SplitFieldList(value)) {
                item = TrimBlanks(item.substr(0, item.find(';')));
                if (!item.empty()) codings.push_back(LowerCase(item));
            }
        }
    }
    if (hosts > 1 || (version >= 11 && hosts == 0)) return 400;
    if (!hasCoding) return 0;
    // A body framed two ways is the classic request-smuggling vector: refuse it outright.
    if (hasLength || codings.empty()) return 400;
    static const char* const known[] = {"chunked",  "gzip",       "x-gzip",  "deflate",
                                        "compress", "x-compress", "identity"};
    // An unknown coding is answered before the order is judged: "foo" gives 501, while a lone
    // "gzip" passes here and gets 400 below.
    for (const auto& coding : codings)
        if (std::find(std::begin(known), std::end(known), coding) == std::end(known)) return 501;
    // Only a final chunked coding marks where the body ends, and it may be applied once. codings
    // is not empty here, as that case has returned above.
    if (codings.back() != "chunked" || std::count(codings.begin(), codings.end(), "chunked") > 1) return 400;
    // "gzip, chunked" is well formed but still answered with 501; chunked alone is the one coding
    // accepted.
    return codings.size() == 1 ? 0 : 501;
}

// Answers -1 for text that is not all digits or has more than 18 digits after its leading zeros, a
// bound that keeps the sum within int64_t.
int64_t ParseContentLength(std::string_view value) {
    if (!AllDigits(value)) return -1;
    // For "000" the search finds nothing and the minimum takes the whole length, leaving an empty
    // view and the length 0. "0042" gives 42.
    value.remove_prefix(std::min(value.find_first_not_of('0'), value.size()));
    if (value.size() > 18) return -1;
    int64_t length = 0;
    for (char c : value)
        length = length * 10 + (c - '0');
    return length;
}

// Judges by the status alone; whether the request's method rules out a body is not considered
// here.
bool StatusCarriesBody(int status) {
    return status >= 200 && status != 204 && status != 304;
}

std::string StandardReason(int code) {
    switch (code) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    // A code without an entry gets an empty reason, not an error.
    default:
        return "";
    }
}
