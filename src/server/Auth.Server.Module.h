#pragma once

#include <memory>
#include <string>

#include "server/Server.KeySetDocuments.h"
#include "server/Server.RestModule.h"

// The authentication server: the contracts of its model under the path segment "auth", behind
// the logging, CORS and compression steps, with its Swagger 2.0 document and Swagger UI page, and
// the token keys' documents (".well-known/jwks.json", ".well-known/openid-configuration").
class TAuthServerModule : public TRestServerModule {
public:
    static constexpr const char* SERVER_PATH_SEGMENT = "auth";

    // keys: the key cell, issuer and max-age of the key set documents (TrustsProxyPeer is taken
    // from settings); without a cell the key set is empty.
    explicit TAuthServerModule(TServerSettings settings, TKeySetDocumentSettings keys = {});
    ~TAuthServerModule() override;

    // Serves the contracts of the model modelName (compared ignoring case) under baseUrl + "/"
    // (when missing) + "auth". Raises when the listener cannot start; logs
    // "Auth server module listening at "<base URL>"" only after a successful start.
    void StartAuthServer(const std::string& baseUrl, const std::string& modelName);

protected:
    std::vector<std::shared_ptr<IHttpServerMiddleware>> CreateInnerSteps() override;

private:
    TKeySetDocumentSettings FKeys;
};

// The running authentication server module; set and freed by the start-up and shutdown sequence.
extern std::unique_ptr<TAuthServerModule> gAuthServerModule;
