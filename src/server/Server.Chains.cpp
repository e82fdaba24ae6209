/*
 * Puts together the middleware chains by appending steps to a vector, outermost first. OuterSteps
 * makes the common start, and each public function adds the steps of its kind of server. Position
 * is behaviour here: a step wraps all those appended after it.
 */
#include "server/Server.Chains.h"

#include "common/Common.Middleware.CombinedLog.h"
#include "common/Common.Middleware.RequestId.h"
#include "platform/http/Http.CompressMiddleware.h"
#include "platform/http/Http.CorsMiddleware.h"
#include "server/Metrics.Middleware.h"

namespace {

// The outermost steps every server's chain starts with.
TMiddlewareChain OuterSteps(const TServerSettings& settings, TMetricsServer server) {
    TMiddlewareChain chain;
    chain.push_back(std::make_shared<TRequestIdMiddleware>(
        MetricsServerName(server), settings.TrustsProxyPeer, settings.ClientAddressOf));
    // Optional steps are left out altogether when their setting is off, so the later ones move up.
    if (settings.AccessLog) chain.push_back(std::make_shared<TCombinedLogMiddleware>(settings.AccessLog));
    if (settings.MetricsEnabled) chain.push_back(std::make_shared<TMetricsMiddleware>(server));
    return chain;
}

} // namespace

TMiddlewareChain RestServerChain(const TServerSettings& settings, TMetricsServer server,
                                 std::shared_ptr<IHttpServerMiddleware> logging,
                                 TMiddlewareChain innerSteps) {
    TMiddlewareChain chain = OuterSteps(settings, server);
    chain.push_back(std::move(logging));
    chain.push_back(std::make_shared<TCorsMiddleware>(settings.Cors));
    chain.push_back(std::make_shared<TCompressMiddleware>());
    // Keeps the module's order; the steps are moved out of the by-value parameter.
    for (auto& step : innerSteps)
        chain.push_back(std::move(step));
    return chain;
}

TMiddlewareChain AppServerChain(const TServerSettings& settings,
                                std::shared_ptr<IHttpServerMiddleware> accessLog) {
    TMiddlewareChain chain = OuterSteps(settings, TMetricsServer::App);
    chain.push_back(std::make_shared<TCompressMiddleware>());
    // Lies inside compression, whereas the REST chain's logging step lies outside it.
    chain.push_back(std::move(accessLog));
    return chain;
}
