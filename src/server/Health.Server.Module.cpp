#include "server/Health.Server.Module.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/http/Http.Address.h"
#include "platform/json/Json.Writer.h"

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
    return UnmappedAddress(address).is_loopback();
}

THealthServerModule::THealthServerModule(std::vector<THealthCheck> AChecks, TReasonsFor AMayReadReasons)
    : FChecks(std::make_shared<const std::vector<THealthCheck>>(std::move(AChecks))),
      FMayReadReasons(AMayReadReasons ? std::move(AMayReadReasons) : [](const THttpRequest& ARequest) {
          return IsLoopbackAddress(ARequest.RemoteIp);
      }) {}

THealthServerModule::~THealthServerModule() = default;

void THealthServerModule::StartHealthServer(const std::string& ABaseUrl, const TServerSettings& ASettings) {
    FServer.Start(
        ABaseUrl, ASettings,
        [checks = FChecks, mayRead = FMayReadReasons](THttpContext& Context, const std::string& rest) {
            if (rest == "live") return AnswerJson(Context, 200, {{"status", "live"}});
            if (rest != "ready") return AnswerProbeNotFound(Context);
            boost::json::array failed;
            const bool reasons = mayRead(Context.Request);
            for (const auto& check : *checks)
                if (std::string problem = check.Problem(); !problem.empty())
                    failed.push_back({{"check", check.Name}, {"reason", reasons ? problem : GENERIC_REASON}});
            if (failed.empty()) return AnswerJson(Context, 200, {{"status", "ready"}});
            AnswerJson(Context, 503, {{"status", "not ready"}, {"failed", std::move(failed)}});
        });
}
