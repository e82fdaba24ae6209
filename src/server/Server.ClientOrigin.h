#pragma once

#include <functional>
#include <string>

#include "platform/http/Http.Request.h"

// The scheme and the host (with port) under which the client addressed a server: what the API
// documents and the Swagger UI page name.
struct TClientOrigin {
    std::string Scheme, Host;
};

// Whether a connection peer is a proxy whose X-Forwarded-Proto and X-Forwarded-Host name the scheme
// and host the client used.
using TTrustsProxyPeer = std::function<bool(const std::string& peer)>;

// The request's own scheme and authority, or the first entries of those a trusted proxy forwarded
// (a scheme other than http or https, or a host that is not host[:port], is not taken).
TClientOrigin ClientOrigin(const THttpRequest& request, const TTrustsProxyPeer& trustsProxyPeer);
