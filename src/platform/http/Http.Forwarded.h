#pragma once

#include <string>

#include "platform/http/Http.Request.h"
#include "platform/http/Http.TrustedProxies.h"

// The one reading of what a proxy forwards of its client's request, believed only when the
// request's connection peer is one of the trusted proxies ([Security] TrustedProxies):
// - the client's address: X-Forwarded-For walked from the right past the trusted proxies
//   (THttpTrustedProxies::ClientAddress);
// - the scheme and the host the client used: X-Forwarded-Proto (http or https) and
//   X-Forwarded-Host (host[:port]). Of a list ("https, http", as a chain of proxies appends one
//   entry each), the first entry counts: the one the proxy nearest the client wrote, which is what
//   the client used. A value that is not one of those forms leaves the request's own.
// The API documents, the Swagger UI page, the refresh cookie's Secure attribute and the request
// log all read the client through here.

// The scheme (lower case) and the host (with port) under which the client addressed a server.
struct THttpClientOrigin {
    std::string Scheme, Host;
};

// The request's own scheme and authority, or what a trusted proxy forwarded of them (peerTrusted:
// the connection peer is one).
THttpClientOrigin ClientOrigin(const THttpRequest& request, bool peerTrusted);
THttpClientOrigin ClientOrigin(const THttpRequest& request, const THttpTrustedProxies& proxies);
