#include "server/Auth.Server.Module.h"

std::unique_ptr<TAuthServerModule> AuthServerModule;

TAuthServerModule::TAuthServerModule(TServerSettings ASettings, TKeySetDocumentSettings AKeys)
    : TRestServerModule(SERVER_PATH_SEGMENT, "Auth server module listening at ", TMetricsServer::Auth,
                        std::move(ASettings)),
      FKeys(std::move(AKeys)) {
    FKeys.TrustsProxyPeer = Settings().TrustsProxyPeer;
    RestServer().SwaggerOptions.ExtraOperations = KeySetDocumentOperations();
}

std::vector<std::shared_ptr<IHttpServerMiddleware>> TAuthServerModule::CreateInnerSteps() {
    TKeySetDocumentSettings settings = FKeys;
    settings.BasePath = RestServer().BasePath();
    return {std::make_shared<TKeySetDocumentsMiddleware>(std::move(settings))};
}

TAuthServerModule::~TAuthServerModule() {
    Stop();
}

void TAuthServerModule::StartAuthServer(const std::string& ABaseUrl, const std::string& AModelName) {
    Start(ABaseUrl, AModelName);
}
