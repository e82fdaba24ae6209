#include "program/App.Settings.h"

#include "common/Common.Logging.h"
#include "platform/os/Os.Paths.h"

std::unique_ptr<TIniEntries> IniEntries;

std::unique_ptr<TServerConfig> serverConfig = std::make_unique<TServerConfig>();

void LoadIniEntries() {
    IniEntries.reset();
    IniEntries = std::make_unique<TIniEntries>();
}

namespace {

const char* Tag(bool isDefault) {
    return isDefault ? " [default]" : " [from config]";
}

} // namespace

void LoadServerConfig() {
    Logger().Log(1, "--LoadServerConfig - start");
    const std::string configFile = GetConfigFileName();
    Logger().Log(1, "-- Config file: " + configFile);
    if (FileExists(configFile)) {
        Logger().Log(1, "-- Config file found.");
        auto localConfig = ReadServerConfig(configFile);
        Logger().Log(1, "-- localConfig loaded from config file");
        serverConfig.reset();
        Logger().Log(1, "-- serverConfig.Free - called");
        serverConfig = std::move(localConfig);
        Logger().Log(1, "-- serverConfig := localConfig - called");
    } else {
        Logger().Log(1, "-- Config file not found.");
        SaveServerConfig(configFile);
    }
    const TServerConfig& config = *serverConfig;
    Logger().Log(1, "--- Server Config Values ---");
    Logger().Log(1, "-- url: " + config.url() + Tag(config.url() == defaultServerUrl));
    Logger().Log(1, std::string("-- adminPassword: ") + Tag(config.adminPassword().empty()));
    Logger().Log(1, "-- jwtTokenSecret: [from config/default]");
    if (!config.previousTokenSecrets().empty())
        Logger().Log(1, "-- previousTokenSecrets: " + std::to_string(config.previousTokenSecrets().size()) +
                            " [from config]");
    Logger().Log(1, "-- webAppFolder: " + config.webAppFolder() + Tag(config.webAppFolder() == "static"));
    // Tagged against the real default, the empty folder.
    Logger().Log(1, "-- reportsFolder: " + config.reportsFolder() + Tag(config.reportsFolder().empty()));
    Logger().Log(1, "--LoadServerConfig - end");
}

void SaveServerConfig(const std::string& AConfigFile) {
    const std::string target = AConfigFile.empty() ? GetConfigFileName() : AConfigFile;
    WriteServerConfig(target, *serverConfig);
    Logger().Log(1, "-- ServerConfig saved to file: " + target);
}
