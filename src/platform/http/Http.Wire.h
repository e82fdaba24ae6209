#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Http.Headers.h"
#include "platform/http/Http.Request.h"

// The pieces of the listener that are plain functions of their inputs: base URLs and prefixes,
// the path segments routing compares, request targets, the checks on a request head and the values
// of the header fields the platform reads or writes itself.

struct THttpBaseUrl {
    std::string Scheme; // lower case
    std::string Host;
    uint16_t Port = 0;
    std::string Path; // as written, "/" when the URL has none
};

// Parses "scheme://host[:port][/path]". Raises Exception for a text that is not such a URL.
THttpBaseUrl ParseBaseUrl(const std::string& url);
// The prefix that a base URL registers: "scheme://+:port/path"; the host plays no part.
std::string FormatPrefix(const THttpBaseUrl& url, uint16_t port);

// The decoded, lower-cased segments of a path that routing compares; a final empty segment (the
// path ending in "/") is dropped, so "/a/b/" and "/a/b" route alike.
std::vector<std::string> RouteSegments(std::string_view rawPath);
// RouteSegments into segments, reusing the room of the strings it holds.
void RouteSegmentsInto(std::string_view rawPath, std::vector<std::string>& segments);

// Fills Target, RawPath, Path, RawQuery, Query and Fragment of a request from its target. An
// absolute-form target ("http://host/path") yields its path.
void SplitTarget(std::string_view target, THttpRequest& request);

// Whether text is a host with an optional ":" and port, as the Host header and the authority of an
// absolute-form target carry it: an IP literal in brackets, or a registered name (which covers IPv4
// addresses) made of letters, digits, "-._~", "!$&'()*+,;=" and percent escapes; the port, when
// there, at most 65535. An empty host passes: a request for a URI without authority sends one.
bool IsValidHostPort(std::string_view text);

// Whether a request target has one of the forms a server accepts: origin-form (a path starting with
// "/", with its query), absolute-form with the http scheme and a valid authority, or "*" for OPTIONS.
bool IsValidRequestTarget(std::string_view method, std::string_view target);

// 0 when a parsed request head may be served, else the status that refuses it (400 malformed,
// 501 a transfer coding this server does not decode). version is 10 or 11.
int CheckRequestHead(std::string_view method, std::string_view target, unsigned version,
                     const THttpHeaders& headers);

// A Content-Length value as a number: only digits, at most 18 of them past leading zeros (so no
// overflow); -1 otherwise.
int64_t ParseContentLength(std::string_view value);

// The standard reason phrase of a status code, or "" for a code without one.
std::string StandardReason(int code);

// Whether an answer with this status may carry a body: not a 1xx, 204 or 304, whose framing ends
// with the head whatever the Content-Length says.
bool StatusCarriesBody(int status);
