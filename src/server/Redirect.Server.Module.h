#pragma once

#include <memory>
#include <string>

#include "platform/http/Http.Dispatcher.h"
#include "server/Server.Settings.h"

// The plain http port of [Http] HttpRedirectPort beside an https url: every request on it gets a
// 308 to the same path and query on the https url's host and port, so a client that typed http
// (or an old link) reaches the TLS servers and keeps its method and body.
class TRedirectServerModule {
public:
    TRedirectServerModule();
    ~TRedirectServerModule(); // stops the dispatcher
    TRedirectServerModule(const TRedirectServerModule&) = delete;
    TRedirectServerModule& operator=(const TRedirectServerModule&) = delete;

    // Listens on the settings' redirect port at their listen address; raises when it cannot. Logs
    // the listening line at level 1.
    void StartRedirectServer(const std::string& httpsBaseUrl, const TServerSettings& settings);
    THttpDispatcher& HttpDispatcher() { return *FHttpDispatcher; }

private:
    std::unique_ptr<THttpDispatcher> FHttpDispatcher;
};
