#include "server/Health.Server.Module.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "common/Common.Logging.h"
#include "common/Common.Middleware.RequestId.h"
#include "platform/http/Http.Wire.h"
#include "platform/json/Json.Writer.h"
#include "server/Server.BaseUrl.h"
#include "server/Server.Limits.h"
#include "server/Server.ProbeRequest.h"

namespace {

void AnswerJson(THttpContext& Context, int status, const boost::json::object& body) {
    Context.Response.SetStatusCode(status);
    Context.Response.Headers().Set("Cache-Control", "no-store");
    Context.Response.SetContent(JsonWrite(body), "application/json");
}

} // namespace

bool IsLoopbackAddress(const std::string& AAddress) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(AAddress, ec);
    if (ec) return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

THealthServerModule::THealthServerModule(std::vector<THealthCheck> AChecks, TReasonsFor AMayReadReasons)
    : FChecks(std::make_shared<const std::vector<THealthCheck>>(std::move(AChecks))),
      FMayReadReasons(AMayReadReasons ? std::move(AMayReadReasons)
                                      : [](const THttpRequest& ARequest) { return IsLoopbackAddress(ARequest.RemoteIp); }),
      FHttpDispatcher(std::make_unique<THttpDispatcher>()) {}

THealthServerModule::~THealthServerModule() {
    FHttpDispatcher->Stop();
}

void THealthServerModule::StartHealthServer(const std::string& ABaseUrl, const std::string& AListenAddress) {
    const std::string url = ComposeServerBaseUrl(ABaseUrl, SERVER_PATH_SEGMENT);
    const size_t baseSegments = RouteSegments(UrlPath(url)).size();
    FHttpDispatcher->SetBaseUrl(url);
    FHttpDispatcher->SetListenAddress(AListenAddress);
    // No request log here, but the answers carry their request id like every other server's.
    FHttpDispatcher->SetMiddlewares({std::make_shared<TRequestIdMiddleware>("health", TrustsProxyPeer)});
    FHttpDispatcher->SetHandler([checks = FChecks, mayRead = FMayReadReasons, baseSegments](THttpContext& Context) {
        const auto rest = ProbePath(Context, baseSegments);
        if (!rest) return;
        if (*rest == "live") return AnswerJson(Context, 200, {{"status", "live"}});
        if (*rest != "ready") return AnswerProbeNotFound(Context);
        boost::json::array failed;
        const bool reasons = mayRead(Context.Request);
        for (const auto& check : *checks)
            if (std::string problem = check.Problem(); !problem.empty())
                failed.push_back({{"check", check.Name}, {"reason", reasons ? problem : GENERIC_REASON}});
        if (failed.empty()) return AnswerJson(Context, 200, {{"status", "ready"}});
        AnswerJson(Context, 503, {{"status", "not ready"}, {"failed", std::move(failed)}});
    });
    FHttpDispatcher->Start();
    Logger().Log(1, "Health server module listening at \"" + url + "\"");
}
