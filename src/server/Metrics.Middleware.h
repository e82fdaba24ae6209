#pragma once

#include "platform/http/Http.Middleware.h"
#include "server/Metrics.Registry.h"

// The outermost step of a server's chain when metrics are on: counts every request of its server
// with its method and final status, and the time the chain took, in Metrics(). A failure that
// escapes the chain is counted as a 5xx answer and passed on.
class TMetricsMiddleware : public IHttpServerMiddleware {
public:
    explicit TMetricsMiddleware(TMetricsServer server) : FServer(server) {}
    void ProcessRequest(THttpContext& context, const THttpNext& next) override;

private:
    TMetricsServer FServer;
};
