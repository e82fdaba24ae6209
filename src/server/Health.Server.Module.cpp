/*
 * Answers liveness and readiness probes from a dispatcher of its own. The checks are handed over
 * once at construction and shared with the request handler, which StartHealthServer installs
 * before listening begins. Liveness does not consult them; readiness runs them anew for each
 * probe, so its answer follows the current state.
 */
#include "server/Health.Server.Module.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "common/Common.Logging.h"
#include "platform/http/Http.Wire.h"
#include "platform/json/Json.Writer.h"
#include "server/Server.BaseUrl.h"
#include "server/Server.Host.h"
#include "server/Server.ProbeRequest.h"

namespace {

void AnswerJson(THttpContext& Context, int status, const boost::json::object& body) {
    Context.Response.SetStatusCode(status);
    // Keeps a cache from answering a later probe with an outdated state.
    Context.Response.Headers().Set("Cache-Control", "no-store");
    Context.Response.SetContent(JsonWrite(body), "application/json");
}

} // namespace

THealthServerModule::THealthServerModule(std::vector<THealthCheck> AChecks)
    : FChecks(std::make_shared<const std::vector<THealthCheck>>(std::move(AChecks))),
      FHttpDispatcher(std::make_unique<THttpDispatcher>()) {}

THealthServerModule::~THealthServerModule() {
    FHttpDispatcher->Stop();
}

void THealthServerModule::StartHealthServer(const std::string& ABaseUrl, const std::string& AListenAddress) {
    const std::string url = ComposeServerBaseUrl(ABaseUrl, SERVER_PATH_SEGMENT);
    // Counts the segments of the base path including "health", so the handler can tell the base
    // from what follows it.
    const size_t baseSegments = RouteSegments(UrlPath(url)).size();
    FHttpDispatcher->SetBaseUrl(url);
    FHttpDispatcher->SetListenAddress(AListenAddress);
    FHttpDispatcher->SetHandler([checks = FChecks, baseSegments](THttpContext& Context) {
        const auto rest = ProbePath(Context, baseSegments);
        if (!rest) return;
        if (*rest == "live") return AnswerJson(Context, 200, {{"status", "live"}});
        if (*rest != "ready") return AnswerProbeNotFound(Context);
        // Goes through all checks even after one fails, so a 503 lists every problem at once; with
        // no checks the answer is ready.
        boost::json::array failed;
        for (const auto& check : *checks)
            if (std::string problem = check.Problem(); !problem.empty())
                failed.push_back({{"check", check.Name}, {"reason", problem}});
        if (failed.empty()) return AnswerJson(Context, 200, {{"status", "ready"}});
        AnswerJson(Context, 503, {{"status", "not ready"}, {"failed", std::move(failed)}});
    });
    FHttpDispatcher->Start();
    Logger().Log(1, "Health server module listening at \"" + url + "\"");
}
