/*
 * Decides whether a request may be served from its target, Host and framing fields, and gives the
 * answer as a status. CheckRequestHead judges the target first, then walks the fields once,
 * refusing a bad value as it meets it and collecting the transfer codings, and last applies the
 * rules that need the whole list. IsValidHostPort serves both the Host field and the authority of
 * an absolute target. No state is kept between calls.
 */
#include "platform/http/Http.HeadCheck.h"

#include <algorithm>
#include <arpa/inet.h>
#include <string>
#include <vector>

#include "platform/http/Http.FieldList.h"
#include "platform/os/Os.Text.h"

namespace {

// Empty text fails, so a caller needs no separate test for a missing number.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number that a run of at most 18 digits writes.
uint64_t DigitsValue(std::string_view digits) {
    uint64_t value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsUnreservedOrSubDelim(char c) {
    if (IsAlnum(c)) return true;
    // ":", "/", "[" and "%" are left out: a caller that accepts one of them has to handle it
    // itself.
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
    // An empty name passes, as the loop never runs.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            // Both digits must lie inside the name: "%4" has size 2, so i + 2 >= 2 refuses it
            // before name[2] could be read.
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
        // At least one digit must stand between "v" and the dot, and something after it: "v1.a"
        // has its dot at 2 and passes this test, "v.a" and "v1." do not.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == body.size()) return false;
        if (!std::all_of(body.begin() + 1, body.begin() + static_cast<std::ptrdiff_t>(dot), IsHex))
            return false;
        return std::all_of(body.begin() + static_cast<std::ptrdiff_t>(dot) + 1, body.end(),
                           [](char c) { return IsUnreservedOrSubDelim(c) || c == ':'; });
    }
    // The longest text form of an IPv6 address has 45 characters; the bound also keeps the copy
    // and its terminator within text.
    if (body.empty() || body.size() > 45) return false;
    char text[46];
    body.copy(text, body.size());
    // inet_pton reads a C string, and a string_view carries no terminator.
    text[body.size()] = '\0';
    unsigned char address[16];
    return ::inet_pton(AF_INET6, text, address) == 1;
}

} // namespace

bool IsValidHostPort(std::string_view text) {
    std::string_view host = text;
    std::string_view port;
    bool hasPort = false;
    if (!host.empty() && host.front() == '[') {
        // The bracket is sought before any colon because the address has colons itself: "[::1]:80"
        // gives the body "::1" and the rest ":80".
        size_t close = host.find(']');
        if (close == std::string_view::npos || !IsIpLiteralBody(host.substr(1, close - 1))) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            hasPort = true;
            port = rest.substr(1);
        }
    } else {
        // The first colon splits, so "a:b:c" leaves the port "b:c", which the digit test refuses.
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
    // The length test comes before DigitsValue and keeps the sum small. It counts leading zeros
    // too: "00080" passes, "000080" does not.
    return AllDigits(port) && port.size() <= 5 && DigitsValue(port) <= 65535;
}

bool IsValidRequestTarget(std::string_view method, std::string_view target) {
    if (target == "*") return method == "OPTIONS";
    if (!target.empty() && target.front() == '/') return true;
    constexpr std::string_view scheme = "http://";
    if (target.size() < scheme.size() || !SameText(target.substr(0, scheme.size()), scheme)) return false;
    std::string_view rest = target.substr(scheme.size());
    // With no delimiter, find_first_of gives npos and substr takes the whole rest: "h:80?x" and
    // "h:80" both yield "h:80".
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // An http URI names a host: an empty one is invalid.
    return !authority.empty() && authority.front() != ':' && IsValidHostPort(authority);
}

int CheckRequestHead(std::string_view method, std::string_view target, unsigned version,
                     const THttpHeaders& headers) {
    if (!IsValidRequestTarget(method, target)) return 400;
    int hosts = 0;
    bool hasLength = false, hasCoding = false;
    std::vector<std::string> codings;
    // Codings from several Transfer-Encoding fields are gathered in field order, as if they stood
    // in one list.
    for (const auto& [name, value] : headers.Fields()) {
        if (SameText(name, "Host")) {
            ++hosts;
            if (!IsValidHostPort(TrimBlanks(value))) return 400;
        } else if (SameText(name, "Content-Length")) {
            if (ParseContentLength(TrimBlanks(value)) < 0) return 400;
            hasLength = true;
        } else if (SameText(name, "Transfer-Encoding")) {
            hasCoding = true;
            for (auto item : SplitFieldList(value)) {
                // Parameters are cut off and empty items skipped: "GZip;q=1, , chunked" yields
                // "gzip" and "chunked".
                item = TrimBlanks(item.substr(0, item.find(';')));
                if (!item.empty()) codings.push_back(LowerCase(item));
            }
        }
    }
    // A missing Host is accepted from HTTP/1.0 only.
    if (hosts > 1 || (version >= 11 && hosts == 0)) return 400;
    if (!hasCoding) return 0;
    // A body framed two ways is the classic request-smuggling vector: refuse it outright.
    if (hasLength || codings.empty()) return 400;
    static const char* const known[] = {"chunked",  "gzip",       "x-gzip",  "deflate",
                                        "compress", "x-compress", "identity"};
    // Unknown names are looked for before the order is judged, so a lone "foo" is answered 501,
    // not 400.
    for (const auto& coding : codings)
        if (std::find(std::begin(known), std::end(known), coding) == std::end(known)) return 501;
    // The end of the body can be found only if "chunked" comes last, and it may be applied just
    // once: "gzip" and "chunked, chunked" both give 400.
    if (codings.back() != "chunked" || std::count(codings.begin(), codings.end(), "chunked") > 1) return 400;
    // "chunked" alone is served; "gzip, chunked" is well formed but gives 501.
    return codings.size() == 1 ? 0 : 501;
}

int64_t ParseContentLength(std::string_view value) {
    if (!AllDigits(value)) return -1;
    // For "000" the search gives npos, and min turns that into the size, since remove_prefix must
    // not go past the end. The empty rest then yields 0.
    value.remove_prefix(std::min(value.find_first_not_of('0'), value.size()));
    // 18 digits stay below 10^18, which int64_t holds; 19 digits could exceed it.
    if (value.size() > 18) return -1;
    int64_t length = 0;
    for (char c : value)
        length = length * 10 + (c - '0');
    return length;
}
