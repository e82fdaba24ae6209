/*
 * Serves the metrics text through a probe server, building it anew inside the handler for each
 * accepted request.
 */
#include "server/Metrics.Server.Module.h"

#include "server/Metrics.Registry.h"

TMetricsServerModule::TMetricsServerModule() = default;

TMetricsServerModule::~TMetricsServerModule() = default;

void TMetricsServerModule::StartMetricsServer(const std::string& baseUrl, const TServerSettings& settings) {
    FServer.Start(baseUrl, settings, [](THttpContext& context, const std::string& rest) {
        if (!rest.empty()) return AnswerProbeNotFound(context);
        context.Response.SetStatusCode(200);
        // Tells caches not to store the answer, so a later scrape does not get old figures.
        context.Response.Headers().Set("Cache-Control", "no-store");
        context.Response.SetContent(Metrics().Exposition(), METRICS_CONTENT_TYPE);
    });
}
