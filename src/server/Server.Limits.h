#pragma once

#include <string>

#include "platform/http/Http.CorsMiddleware.h"
#include "platform/http/Http.Limits.h"

// The listener protections of the three server modules: the platform's defaults with what the
// settings file's [Http] section changes (MaxConnectionsPerAddress). The port takes them from the
// first module that opens it, so every module applies the same.
THttpLimits ServerHttpLimits();

// Whether a connection peer is one of [Security] TrustedProxies, as the settings say now: the
// headers such a proxy adds (X-Request-Id, X-Forwarded-*) are believed.
bool TrustsProxyPeer(const std::string& peer);

// The REST servers' CORS policy: [Http] CorsAllowedOrigins and CorsMaxAge. A list that names
// something other than origins leaves every origin allowed (the start-up checks report it); a
// negative max age sends none.
TCorsPolicy ServerCorsPolicy();
