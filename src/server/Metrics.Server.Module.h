#pragma once

#include <memory>
#include <string>

#include "server/Server.ProbeServer.h"

// The metrics endpoint, under the path segment "metrics" of the base URL, on the servers' port but
// outside the REST servers (no token, no request log): GET metrics answers Metrics() in the
// Prometheus text format. HEAD is answered as GET without a body; other methods get 405, paths below
// it 404.
class TMetricsServerModule {
public:
    static constexpr const char* SERVER_PATH_SEGMENT = "metrics";

    TMetricsServerModule();
    ~TMetricsServerModule(); // stops the dispatcher, waiting for scrapes in progress
    TMetricsServerModule(const TMetricsServerModule&) = delete;
    TMetricsServerModule& operator=(const TMetricsServerModule&) = delete;

    // Listens under baseUrl + "/" (when missing) + "metrics" at the settings' listen address (empty:
    // every interface); raises when the dispatcher cannot start. Logs "Metrics server module listening at
    // "<url>"" at level 1 once started.
    void StartMetricsServer(const std::string& baseUrl, const TServerSettings& settings = {});

    THttpDispatcher& HttpDispatcher() { return FServer.HttpDispatcher(); }

private:
    TProbeServer FServer{SERVER_PATH_SEGMENT, "Metrics server module listening at "};
};
