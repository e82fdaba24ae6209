/*
 * Measures the rest of the chain with a steady clock and records one request per call, whether the
 * chain returns or throws.
 */
#include "server/Metrics.Middleware.h"

#include <chrono>

void TMetricsMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    const auto started = std::chrono::steady_clock::now();
    auto record = [&](int status) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        Metrics().RecordRequest(FServer, context.Request.Method, status, took.count());
    };
    try {
        next(context);
    } catch (...) {
        record(500);
        throw;
    }
    // Read after the chain, when its steps have set the status.
    record(context.Response.StatusCode());
}
