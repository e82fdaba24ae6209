#include "server/Auth.Server.Module.h"

std::unique_ptr<TAuthServerModule> AuthServerModule;

TAuthServerModule::TAuthServerModule(TServerSettings ASettings)
    : TRestServerModule(SERVER_PATH_SEGMENT, "Auth server module listening at ", TMetricsServer::Auth,
                        std::move(ASettings)) {}

TAuthServerModule::~TAuthServerModule() {
    Stop();
}

void TAuthServerModule::StartAuthServer(const std::string& ABaseUrl, const std::string& AModelName) {
    Start(ABaseUrl, AModelName);
}
