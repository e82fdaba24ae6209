#include "server/Metrics.Server.Module.h"

#include "common/Common.Logging.h"
#include "common/Common.Middleware.RequestId.h"
#include "platform/http/Http.Wire.h"
#include "server/Metrics.Registry.h"
#include "server/Server.BaseUrl.h"
#include "server/Server.Limits.h"
#include "server/Server.ProbeRequest.h"

TMetricsServerModule::TMetricsServerModule() : FHttpDispatcher(std::make_unique<THttpDispatcher>()) {}

TMetricsServerModule::~TMetricsServerModule() {
    FHttpDispatcher->Stop();
}

void TMetricsServerModule::StartMetricsServer(const std::string& ABaseUrl, const std::string& AListenAddress) {
    const std::string url = ComposeServerBaseUrl(ABaseUrl, SERVER_PATH_SEGMENT);
    const size_t baseSegments = RouteSegments(UrlPath(url)).size();
    FHttpDispatcher->SetBaseUrl(url);
    FHttpDispatcher->SetListenAddress(AListenAddress);
    // No request log here, but the answers carry their request id like every other server's.
    FHttpDispatcher->SetMiddlewares({std::make_shared<TRequestIdMiddleware>("metrics", TrustsProxyPeer)});
    FHttpDispatcher->SetHandler([baseSegments](THttpContext& Context) {
        const auto rest = ProbePath(Context, baseSegments);
        if (!rest) return;
        if (!rest->empty()) return AnswerProbeNotFound(Context);
        Context.Response.SetStatusCode(200);
        Context.Response.Headers().Set("Cache-Control", "no-store");
        Context.Response.SetContent(Metrics().Exposition(), METRICS_CONTENT_TYPE);
    });
    FHttpDispatcher->Start();
    Logger().Log(1, "Metrics server module listening at \"" + url + "\"");
}
