#pragma once

#include <memory>
#include <vector>

#include "platform/http/Http.Middleware.h"
#include "server/Metrics.Registry.h"
#include "server/Server.Settings.h"

// The servers' default middleware chains, outermost step first, listed here and nowhere else:
// - REST servers (auth, api): request id, the combined access log (when [Settings] AccessLog names
//   one), metrics (when [Http] MetricsEnabled), request logging, CORS, compression, then the
//   module's own inner steps;
// - the app server (static files): request id, the combined access log, metrics (when enabled),
//   compression, the access line of the app log.
// The request id comes first so that every later step's log lines carry it; the combined log next
// to it, so that its line covers every later step; the metrics next, so that the time and the
// status counted are the whole chain's.
using TMiddlewareChain = std::vector<std::shared_ptr<IHttpServerMiddleware>>;

// logging: the request-logging step (the module's to make); innerSteps: the module's own.
TMiddlewareChain RestServerChain(const TServerSettings& settings, TMetricsServer server,
                                 std::shared_ptr<IHttpServerMiddleware> logging, TMiddlewareChain innerSteps);
// accessLog: the access-log step (the module's to make).
TMiddlewareChain AppServerChain(const TServerSettings& settings,
                                std::shared_ptr<IHttpServerMiddleware> accessLog);
