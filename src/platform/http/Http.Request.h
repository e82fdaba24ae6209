#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/Http.Headers.h"

// One request as the middleware chain sees it. Filled by the connection before the chain runs;
// the body has been read whole into memory once and serves every step.
struct THttpRequest {
    std::string Method;   // as received: "GET", "POST", "OPTIONS", ...
    std::string Target;   // the request target as received: path, "?" query and "#" fragment
    std::string RawPath;  // the path as received, not decoded
    std::string Path;     // the path, percent-decoded (UTF-8)
    std::string RawQuery; // the query as received with its leading "?", or empty
    std::string Query;    // the query percent-decoded with its leading "?", or empty
    std::string Fragment; // "#" and the fragment as received, or empty
    std::string Protocol; // "HTTP/1.1" or "HTTP/1.0"
    std::string Scheme = "http";
    std::string RemoteIp; // IPv4 clients show as IPv4 text
    THttpHeaders Headers; // in received order
    std::string Body;
    int64_t ContentLength = -1; // the content-length header, or -1 when absent
    // How many leading segments of PathSegments() the registered prefix that routed the request
    // takes; set by the connection when it routes the request.
    size_t PrefixSegmentCount = 0;

    // The authority the client addressed: the Host header.
    std::string Authority() const;
    // The raw path split at "/", each segment percent-decoded; empty segments are kept. The leading
    // "/" opens the path and yields no segment: "/" has none, "/a/" has "a" and "".
    std::vector<std::string> PathSegments() const;
    // PathSegments() after those of the prefix: the part of the path that is the server's own.
    std::vector<std::string> OwnSegments() const;
};

// A raw path split at "/" with each segment percent-decoded, by the rule of PathSegments.
std::vector<std::string> SplitPathSegments(std::string_view rawPath);

// Percent-decoding of one URL component ("+" stays "+"); invalid escapes stay as they are.
std::string PercentDecode(std::string_view text);
// PercentDecode of text appended to out.
void AppendPercentDecoded(std::string& out, std::string_view text);
