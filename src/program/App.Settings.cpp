/*
 * Owns the two global settings objects and moves the server configuration between its file and
 * memory. The configuration exists with its defaults before anything is loaded, so it can be
 * written out when no file is found; the snapshot stays null until LoadIniEntries runs.
 */
#include "program/App.Settings.h"

#include "common/Common.Logging.h"
#include "platform/os/Os.Paths.h"

std::unique_ptr<TIniEntries> gIniEntries;

std::unique_ptr<TServerConfig> gServerConfig = std::make_unique<TServerConfig>();

void LoadIniEntries() {
    // The old snapshot goes first, so a read that throws leaves gIniEntries null, not stale.
    gIniEntries.reset();
    gIniEntries = std::make_unique<TIniEntries>();
}

namespace {

// Callers compare values, not origins: a file that spells out the default url is still tagged
// [default].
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
        // Read into a local first: if this throws, gServerConfig has not been touched.
        auto localConfig = ReadServerConfig(configFile);
        Logger().Log(1, "-- localConfig loaded from config file");
        gServerConfig.reset();
        Logger().Log(1, "-- serverConfig.Free - called");
        gServerConfig = std::move(localConfig);
        Logger().Log(1, "-- serverConfig := localConfig - called");
    } else {
        Logger().Log(1, "-- Config file not found.");
        SaveServerConfig(configFile);
    }
    // Bound only after the replacement above; a reference taken earlier would dangle.
    const TServerConfig& config = *gServerConfig;
    Logger().Log(1, "--- Server Config Values ---");
    Logger().Log(1, "-- url: " + config.url() + Tag(config.url() == DEFAULT_SERVER_URL));
    // Logs only whether a password is set; secrets likewise appear without their values, at most
    // as a count.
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

void SaveServerConfig(const std::string& configFile) {
    const std::string target = configFile.empty() ? GetConfigFileName() : configFile;
    WriteServerConfig(target, *gServerConfig);
    Logger().Log(1, "-- ServerConfig saved to file: " + target);
}
