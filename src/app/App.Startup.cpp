#include "app/App.Startup.h"

#include "common/Common.Config.h"
#include "common/Common.Ini.h"
#include "common/Common.Logging.h"
#include "server/Api.Server.Module.h"
#include "server/App.Server.Module.h"
#include "server/Auth.Server.Module.h"

void LogStartupBanner(const std::string& AFileVersion) {
    const std::string stars(54, '*');
    auto& log = Logger();
    log.Log(1, "");
    log.Log(1, stars);
    log.Log(1, "                 brenmoor Server                      ");
    log.Log(1, "              Version: " + AFileVersion + "               ");
    log.Log(1, std::string(54, ' '));
    log.Log(1, stars);
    log.Log(1, "");

    const auto& ini = *IniEntries;
    log.Log(1, "--- Database ---");
    log.Log(1, "--Database->Server: " + ini.dbServer());
    log.Log(1, "--Database->Port: " + std::to_string(ini.dbPort()));
    log.Log(1, "--Database->Database: " + ini.dbDatabase());
    log.Log(1, "--Database->Username: " + ini.dbUsername());
    log.Log(1, "--Database->Password: ");
    log.Log(1, "");
    log.Log(1, "--- Settings ---");
    log.Log(1, "--Settings->ConsoleLogLevel: " + std::to_string(ini.consoleLogLevel()));
    log.Log(1, "--Settings->FileLogLevel: " + std::to_string(ini.fileLogLevel()));
    log.Log(1, "--Settings->LogFileNum: " + std::to_string(ini.logFileNum()));
    log.Log(1, "");
}

void StartServers(const std::string& AFileVersion) {
    LogStartupBanner(AFileVersion);
    try {
        AuthServerModule = std::make_unique<TAuthServerModule>();
        AuthServerModule->StartAuthServer(serverConfig->url(), "Auth");
        ApiServerModule = std::make_unique<TApiServerModule>();
        ApiServerModule->StartApiServer(serverConfig->url(), "Api");
        AppServerModule = std::make_unique<TAppServerModule>();
        AppServerModule->StartAppServer(serverConfig->url());
        Logger().Log(1, "");
    } catch (const std::exception& e) {
        // The modules created so far stay and go on serving if they started; nothing is retried.
        Logger().Log(2, std::string("Failed to start server modules: ") + e.what());
    }
}

void RunStartup(const std::string& AFileVersion) {
    LoadIniEntries();
    LoadServerConfig();
    StartServers(AFileVersion);
}

void FreeServerModules() {
    AuthServerModule.reset();
    ApiServerModule.reset();
    AppServerModule.reset();
}

std::string SwaggerUiUrl(const std::string& ABaseUrl) {
    std::string url = ABaseUrl;
    // Tests for empty first because back() needs at least one character. Both "base" and "base/"
    // give "base/swaggerui".
    if (!url.empty() && url.back() != '/') url += '/';
    return url + "swaggerui";
}
