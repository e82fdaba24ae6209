/*
 * Answers the liveness and readiness probes as JSON. StartHealthServer hands the server one
 * handler that runs the configured checks for "ready" and decides from the request whether the
 * caller may read the reasons for a failure.
 */
#include "server/Health.Server.Module.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/http/Http.Address.h"
#include "platform/json/Json.Writer.h"

namespace {

void AnswerJson(THttpContext& context, int status, const boost::json::object& body) {
    context.Response.SetStatusCode(status);
    context.Response.Headers().Set("Cache-Control", "no-store");
    context.Response.SetContent(JsonWrite(body), "application/json");
}

} // namespace

bool IsLoopbackAddress(const std::string& addressText) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(addressText, ec);
    // Text that is not an IP address, such as "localhost" or an empty string, counts as not
    // loopback instead of raising.
    if (ec) return false;
    return UnmappedAddress(address).is_loopback();
}

// Without a mayReadReasons function, only loopback callers read the reasons.
THealthServerModule::THealthServerModule(std::vector<THealthCheck> checks, TReasonsFor mayReadReasons)
    : FChecks(std::make_shared<const std::vector<THealthCheck>>(std::move(checks))),
      FMayReadReasons(mayReadReasons ? std::move(mayReadReasons) : [](const THttpRequest& request) {
          return IsLoopbackAddress(request.RemoteIp);
      }) {}

THealthServerModule::~THealthServerModule() = default;

void THealthServerModule::StartHealthServer(const std::string& baseUrl, const TServerSettings& settings) {
    FServer.Start(
        baseUrl, settings,
        [checks = FChecks, mayRead = FMayReadReasons](THttpContext& context, const std::string& rest) {
            // Runs no check, so a failing dependency affects "ready" alone.
            if (rest == "live") return AnswerJson(context, 200, {{"status", "live"}});
            if (rest != "ready") return AnswerProbeNotFound(context);
            boost::json::array failed;
            const bool reasons = mayRead(context.Request);
            // Does not stop at the first problem: with two of three checks failing, the 503 lists
            // both. An empty problem text means the check passed.
            for (const auto& check : *checks)
                if (std::string problem = check.Problem(); !problem.empty())
                    failed.push_back({{"check", check.Name}, {"reason", reasons ? problem : GENERIC_REASON}});
            if (failed.empty()) return AnswerJson(context, 200, {{"status", "ready"}});
            AnswerJson(context, 503, {{"status", "not ready"}, {"failed", std::move(failed)}});
        });
}
