#include "server/Metrics.Server.Module.h"

#include "server/Metrics.Registry.h"

TMetricsServerModule::TMetricsServerModule() = default;

TMetricsServerModule::~TMetricsServerModule() = default;

void TMetricsServerModule::StartMetricsServer(const std::string& ABaseUrl, const TServerSettings& ASettings) {
    FServer.Start(ABaseUrl, ASettings, [](THttpContext& Context, const std::string& rest) {
        if (!rest.empty()) return AnswerProbeNotFound(Context);
        Context.Response.SetStatusCode(200);
        Context.Response.Headers().Set("Cache-Control", "no-store");
        Context.Response.SetContent(Metrics().Exposition(), METRICS_CONTENT_TYPE);
    });
}
