/*
 * Assembles one REST server from its parts: the service server is configured and built, the
 * middleware chain is created around it, and the dispatcher is set up with both before it begins
 * to listen. Requests then pass from the dispatcher through the chain to
 * TRestServer::ProcessRequest.
 */
#include "server/Server.RestModule.h"

#include "common/Common.Logging.h"
#include "common/Common.Middleware.Logging.h"
#include "server/Server.Chains.h"
#include "server/Server.Errors.h"

TRestServerModule::TRestServerModule(std::string pathSegment, std::string listeningText,
                                     TMetricsServer metricsServer, TServerSettings settings)
    : FPathSegment(std::move(pathSegment)), FListeningText(std::move(listeningText)),
      FMetricsServer(metricsServer), FSettings(std::move(settings)),
      FHttpDispatcher(std::make_unique<THttpDispatcher>()), FRestServer(std::make_shared<TRestServer>()) {
    // Switched on at construction, so a module can still change these options through RestServer()
    // before Start, where Build reads them.
    FRestServer->SwaggerOptions.Enabled = true;
    FRestServer->SwaggerUIOptions = {.Enabled = true, .ShowFilter = true, .TryItOutEnabled = true};
}

TRestServerModule::~TRestServerModule() {
    // Also runs after a derived destructor has called Stop itself, so stopping twice is a normal
    // sequence here.
    Stop();
}

void TRestServerModule::Stop() {
    FHttpDispatcher->Stop();
}

void TRestServerModule::RestServerLoggingMiddlewareCreate(
    const TRestServerModule&, std::shared_ptr<IHttpServerMiddleware>& middleware) {
    middleware = std::make_shared<TLoggingMiddleware>(LoggerRef());
}

void TRestServerModule::Start(const std::string& baseUrl, const std::string& modelName) {
    std::string url = ComposeServerBaseUrl(baseUrl, FPathSegment);
    FRestServer->SetBaseUrl(url);
    FRestServer->SetModelName(modelName);
    FRestServer->SetTrustsProxyPeer(FSettings.TrustsProxyPeer);
    // Zero or less keeps the service server's own default of 256.
    if (FSettings.MaxConcurrentCalls > 0) FRestServer->SetMaxConcurrentCalls(FSettings.MaxConcurrentCalls);
    // Build looks the contracts up by model name, so the name must be set first; it must also
    // finish before the listener starts, because requests read the contracts without a lock.
    FRestServer->Build();

    // A pass-through step to begin with; the call below replaces it through its reference
    // parameter.
    std::shared_ptr<IHttpServerMiddleware> logging = std::make_shared<THttpServerMiddleware>();
    RestServerLoggingMiddlewareCreate(*this, logging);
    TMiddlewareChain chain =
        RestServerChain(FSettings, FMetricsServer, std::move(logging), CreateInnerSteps());

    FHttpDispatcher->SetBaseUrl(url);
    FHttpDispatcher->SetLimits(FSettings.Limits);
    FHttpDispatcher->SetStoppedAnswer("application/json",
                                      ErrorBody("ServiceUnavailable", "The server is stopping"));
    FHttpDispatcher->SetListenAddress(FSettings.ListenAddress);
    FHttpDispatcher->SetTls(FSettings.Tls, FSettings.StrictTransportSecurity);
    FHttpDispatcher->SetMiddlewares(std::move(chain));
    std::shared_ptr<const TRestServer> server = FRestServer;
    FHttpDispatcher->SetHandler([server](THttpContext& context) { server->ProcessRequest(context); });
    // Operations that query run on a worker, everything else right on the I/O thread.
    FHttpDispatcher->SetMayBlockFor(
        [server](const THttpRequest& request) { return server->MayBlock(request); });
    FHttpDispatcher->Start();
    Logger().Log(1, FListeningText + "\"" + url + "\"");
}
