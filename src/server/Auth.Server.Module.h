#pragma once

#include <memory>
#include <string>

#include "server/Server.RestModule.h"

// The authentication server: the contracts of its model under the path segment "auth", behind
// the logging, CORS and compression steps, with its Swagger 2.0 document and Swagger UI page.
class TAuthServerModule : public TRestServerModule {
public:
    static constexpr const char* SERVER_PATH_SEGMENT = "auth";

    explicit TAuthServerModule(TServerSettings ASettings);
    ~TAuthServerModule() override;

    // Serves the contracts of the model AModelName (compared ignoring case) under ABaseUrl + "/"
    // (when missing) + "auth". Raises when the listener cannot start; logs
    // "Auth server module listening at "<base URL>"" only after a successful start.
    void StartAuthServer(const std::string& ABaseUrl, const std::string& AModelName);
};

// The running authentication server module; set and freed by the start-up and shutdown sequence.
extern std::unique_ptr<TAuthServerModule> AuthServerModule;
