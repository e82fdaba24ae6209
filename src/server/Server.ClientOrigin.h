#pragma once

#include <functional>
#include <string>

#include "platform/http/Http.Forwarded.h"

// The scheme and the host (with port) under which the client addressed a server: what the API
// documents and the Swagger UI page name (read by Http.Forwarded's one rule).
using TClientOrigin = THttpClientOrigin;

// Whether a connection peer is a proxy whose X-Forwarded-Proto and X-Forwarded-Host name the scheme
// and host the client used.
using TTrustsProxyPeer = std::function<bool(const std::string& peer)>;

// ClientOrigin of Http.Forwarded, the peer judged by trustsProxyPeer (none: no proxy is trusted).
inline TClientOrigin ClientOrigin(const THttpRequest& request, const TTrustsProxyPeer& trustsProxyPeer) {
    return ClientOrigin(request, trustsProxyPeer && trustsProxyPeer(request.RemoteIp));
}
