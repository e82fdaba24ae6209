/*
 * Gives the shared REST module its path segment, log text and metrics label; the base class does
 * the actual serving.
 */
#include "server/Auth.Server.Module.h"

std::unique_ptr<TAuthServerModule> AuthServerModule;

TAuthServerModule::TAuthServerModule()
    : TRestServerModule(SERVER_PATH_SEGMENT, "Auth server module listening at ", TMetricsServer::Auth) {}

TAuthServerModule::~TAuthServerModule() {
    Stop();
}

void TAuthServerModule::StartAuthServer(const std::string& ABaseUrl, const std::string& AModelName) {
    Start(ABaseUrl, AModelName);
}
