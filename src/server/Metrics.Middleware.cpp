#include "server/Metrics.Middleware.h"

#include <chrono>

void TMetricsMiddleware::ProcessRequest(THttpContext& Context, const THttpNext& Next) {
    const auto started = std::chrono::steady_clock::now();
    auto record = [&](int status) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        Metrics().RecordRequest(FServer, Context.Request.Method, status, took.count());
    };
    try {
        Next(Context);
    } catch (...) {
        record(500);
        throw;
    }
    record(Context.Response.StatusCode());
}
