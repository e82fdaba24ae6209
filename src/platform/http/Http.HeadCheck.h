#pragma once

#include <cstdint>
#include <string_view>

#include "platform/http/Http.Headers.h"

// The checks on a request head before it is served: the target's form, the Host field and the
// framing fields (Content-Length, Transfer-Encoding).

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
