/*
 * Runs a small HTTP listener for one path segment. Start composes the URL, configures a dispatcher
 * and installs a handler that sends each request through ProbePath first. ProbePath either answers
 * the request itself or yields the path below the base, which is then given to the endpoint's own
 * handler.
 */
#include "server/Server.ProbeServer.h"

#include <optional>

#include "common/Common.Logging.h"
#include "common/Common.Middleware.RequestId.h"
#include "platform/http/Http.RequestTarget.h"
#include "server/Server.BaseUrl.h"

namespace {

// The path below the endpoint's first baseSegments segments; a method other than GET or HEAD is
// answered here and gives nothing.
std::optional<std::string> ProbePath(THttpContext& context, size_t baseSegments) {
    const std::string& method = context.Request.Method;
    if (method != "GET" && method != "HEAD") {
        context.Response.SetStatusCode(405);
        context.Response.Headers().Set("Allow", "GET, HEAD");
        context.Response.SetContent("", "text/plain");
        return std::nullopt;
    }
    const auto segments = RouteSegments(context.Request.RawPath);
    std::string rest;
    // With a base of two segments, a request for "/a/b/live/db" gives "live/db"; a path no longer
    // than the base gives "".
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

void TProbeServer::Start(const std::string& baseUrl, const TServerSettings& settings, THandler handler) {
    const std::string url = ComposeServerBaseUrl(baseUrl, FSegment);
    // Counted once at start with the same splitter ProbePath applies to requests, so both agree on
    // where the endpoint's own path begins.
    const size_t baseSegments = RouteSegments(UrlPath(url)).size();
    FHttpDispatcher->SetBaseUrl(url);
    FHttpDispatcher->SetListenAddress(settings.ListenAddress);
    FHttpDispatcher->SetTls(settings.Tls, settings.StrictTransportSecurity);
    FHttpDispatcher->SetMiddlewares(
        {std::make_shared<TRequestIdMiddleware>(FSegment, settings.TrustsProxyPeer)});
    FHttpDispatcher->SetHandler([handler = std::move(handler), baseSegments](THttpContext& context) {
        // The test is for an engaged optional, not for text: the base itself gives "" and still
        // reaches the handler.
        if (const auto rest = ProbePath(context, baseSegments)) handler(context, *rest);
    });
    FHttpDispatcher->Start();
    Logger().Log(1, FListeningText + "\"" + url + "\"");
}

void AnswerProbeNotFound(THttpContext& context) {
    context.Response.SetStatusCode(404);
    context.Response.SetContent("", "text/plain");
}
