/*
 * Sets up the authentication server on the shared REST module, adding the key set documents both
 * as an inner step and as extra operations in its Swagger document.
 */
#include "server/Auth.Server.Module.h"

std::unique_ptr<TAuthServerModule> gAuthServerModule;

TAuthServerModule::TAuthServerModule(TServerSettings settings, TKeySetDocumentSettings keys)
    : TRestServerModule(SERVER_PATH_SEGMENT, "Auth server module listening at ", TMetricsServer::Auth,
                        std::move(settings)),
      FKeys(std::move(keys)) {
    FKeys.TrustsProxyPeer = Settings().TrustsProxyPeer;
    RestServer().SwaggerOptions.ExtraOperations = KeySetDocumentOperations();
}

std::vector<std::shared_ptr<IHttpServerMiddleware>> TAuthServerModule::CreateInnerSteps() {
    TKeySetDocumentSettings settings = FKeys;
    // Filled in on a copy when the steps are created; FKeys itself keeps the settings given at
    // construction.
    settings.BasePath = RestServer().BasePath();
    return {std::make_shared<TKeySetDocumentsMiddleware>(std::move(settings))};
}

TAuthServerModule::~TAuthServerModule() {
    Stop();
}

void TAuthServerModule::StartAuthServer(const std::string& baseUrl, const std::string& modelName) {
    Start(baseUrl, modelName);
}
