#include "server/Server.ProbeServer.h"

#include <optional>

#include "common/Common.Logging.h"
#include "common/Common.Middleware.RequestId.h"
#include "platform/http/Http.RequestTarget.h"
#include "server/Server.BaseUrl.h"

namespace {

// The path below the endpoint's first baseSegments segments; a method other than GET or HEAD is
// answered here and gives nothing.
std::optional<std::string> ProbePath(THttpContext& Context, size_t baseSegments) {
    const std::string& method = Context.Request.Method;
    if (method != "GET" && method != "HEAD") {
        Context.Response.SetStatusCode(405);
        Context.Response.Headers().Set("Allow", "GET, HEAD");
        Context.Response.SetContent("", "text/plain");
        return std::nullopt;
    }
    const auto segments = RouteSegments(Context.Request.RawPath);
    std::string rest;
    for (size_t i = baseSegments; i < segments.size(); ++i)
        rest += (rest.empty() ? "" : "/") + segments[i];
    return rest;
}

} // namespace

TProbeServer::TProbeServer(std::string segment, std::string listeningText)
    : FSegment(std::move(segment)), FListeningText(std::move(listeningText)),
      FHttpDispatcher(std::make_unique<THttpDispatcher>()) {}

TProbeServer::~TProbeServer() {
    FHttpDispatcher->Stop();
}

void TProbeServer::Start(const std::string& ABaseUrl, const TServerSettings& ASettings, THandler handler) {
    const std::string url = ComposeServerBaseUrl(ABaseUrl, FSegment);
    const size_t baseSegments = RouteSegments(UrlPath(url)).size();
    FHttpDispatcher->SetBaseUrl(url);
    FHttpDispatcher->SetListenAddress(ASettings.ListenAddress);
    FHttpDispatcher->SetTls(ASettings.Tls, ASettings.StrictTransportSecurity);
    FHttpDispatcher->SetMiddlewares(
        {std::make_shared<TRequestIdMiddleware>(FSegment, ASettings.TrustsProxyPeer)});
    FHttpDispatcher->SetHandler([handler = std::move(handler), baseSegments](THttpContext& Context) {
        if (const auto rest = ProbePath(Context, baseSegments)) handler(Context, *rest);
    });
    FHttpDispatcher->Start();
    Logger().Log(1, FListeningText + "\"" + url + "\"");
}

void AnswerProbeNotFound(THttpContext& Context) {
    Context.Response.SetStatusCode(404);
    Context.Response.SetContent("", "text/plain");
}
