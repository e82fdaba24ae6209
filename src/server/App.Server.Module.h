#pragma once

#include <memory>
#include <string>

#include "platform/http/Http.Dispatcher.h"
#include "platform/http/Http.StaticServer.h"
#include "server/Server.Settings.h"

// The static web-app server: the browser application's files from the configured web-app folder,
// under the path segment "app" of the base URL, for GET and HEAD. Its chain: the compression step
// outermost, then the access-log step, then the file server.
class TAppServerModule {
public:
    static constexpr const char* SERVER_PATH_SEGMENT = "app";

    // webAppFolder: the configuration's webAppFolder, relative to the state folder unless absolute.
    TAppServerModule(TServerSettings settings, std::string webAppFolder);
    // Stops the dispatcher (waiting for requests in progress) and gives up its URL.
    ~TAppServerModule();
    TAppServerModule(const TAppServerModule&) = delete;
    TAppServerModule& operator=(const TAppServerModule&) = delete;

    // Serves the web-app folder under baseUrl + "/" (when missing) + "app". Raises when the
    // dispatcher cannot start; the "listening" line is logged only after a successful start.
    void StartAppServer(const std::string& baseUrl);

    THttpDispatcher& HttpDispatcher() { return *FHttpDispatcher; }
    TStaticServer& StaticServer() { return *FStaticServer; }

private:
    TServerSettings FSettings;
    std::string FWebAppFolder;
    std::unique_ptr<THttpDispatcher> FHttpDispatcher;
    std::unique_ptr<TStaticServer> FStaticServer;
};

// The running static server module; set and freed by the start-up and shutdown sequence.
extern std::unique_ptr<TAppServerModule> gAppServerModule;
