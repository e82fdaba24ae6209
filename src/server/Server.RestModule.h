#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http/Http.Dispatcher.h"
#include "platform/http/Http.Middleware.h"
#include "server/Metrics.Registry.h"
#include "server/Server.BaseUrl.h"
#include "server/Server.RestServer.h"
#include "server/Server.Settings.h"

// What the two REST server modules share: a listener (HttpDispatcher), a service server
// (RestServer) at the end of the chain, and the chain logging, CORS, compression and whatever
// inner steps the module adds. The chain's instances are created when the module starts and are
// shared by all its requests; freeing the module stops the listener first, waiting for requests in
// progress, and only then releases the chain and the service server.
class TRestServerModule {
public:
    virtual ~TRestServerModule();
    TRestServerModule(const TRestServerModule&) = delete;
    TRestServerModule& operator=(const TRestServerModule&) = delete;

    THttpDispatcher& HttpDispatcher() { return *FHttpDispatcher; }
    TRestServer& RestServer() { return *FRestServer; }

    // The creation handler of the chain's first step: replaces the pass-through step by a
    // request-logging step writing through the process-wide logger.
    void RestServerLoggingMiddlewareCreate(const TRestServerModule& sender,
                                           std::shared_ptr<IHttpServerMiddleware>& middleware);

protected:
    // listeningText: "Auth server module listening at " and the like.
    // metricsServer: the label its requests are counted under; settings: the servers' settings the
    // module applies.
    TRestServerModule(std::string pathSegment, std::string listeningText, TMetricsServer metricsServer,
                      TServerSettings settings);

    const TServerSettings& Settings() const { return FSettings; }

    // Composes the base URL, builds the service server and the chain, starts the listener and logs
    // the listening line. Any failure is raised to the caller with nothing logged here.
    void Start(const std::string& baseUrl, const std::string& modelName);
    // The steps after compression, innermost last; created at start, may raise to abort it.
    virtual std::vector<std::shared_ptr<IHttpServerMiddleware>> CreateInnerSteps() { return {}; }
    // Stops the listener; derived modules call it first in their destructor so that no request runs
    // while they are taken apart.
    void Stop();

private:
    std::string FPathSegment;
    std::string FListeningText;
    TMetricsServer FMetricsServer;
    TServerSettings FSettings;
    std::unique_ptr<THttpDispatcher> FHttpDispatcher;
    // Shared with the listener's handler, so that a request still running when a stop has waited
    // its longest never outlives the service server it uses.
    std::shared_ptr<TRestServer> FRestServer;
};
