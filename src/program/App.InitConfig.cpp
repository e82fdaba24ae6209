#include "program/App.InitConfig.h"

#include <exception>

#include "common/Common.Config.h"
#include "common/Common.Ini.h"
#include "common/Common.SettingsKeys.h"
#include "common/Common.StateFolder.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Random.h"

namespace {

// The example settings file where a start reads it, when there is none: owner-only, as it is where
// the database password goes.
int WriteExampleSettings(std::string& AOut) {
    const std::string file = GetIniFileName();
    try {
        if (!CreateFileAtomic(file, ExampleSettingsText(), 0600)) {
            AOut += "settings " + file + " exists; left as it is\n";
            return 0;
        }
    } catch (const std::exception& e) {
        AOut += "settings " + file + " cannot be written: " + e.what() + "\n";
        return 1;
    }
    AOut +=
        "settings " + file + " written with every key commented out at its default; set [Database] there\n";
    return 0;
}

} // namespace

int RunInitConfig(std::string& AOut) {
    const std::string file = GetConfigFileName();
    TServerConfig config;
    config.SetJwtTokenSecret(Base64UrlEncode(RandomBytes(NEW_SECRET_BYTES)));
    const std::string installedWeb = GetExecutableDir() + config.webAppFolder();
    if (HasStateFolder() && DirectoryExists(installedWeb)) config.SetWebAppFolder(installedWeb);
    try {
        if (!CreateFileAtomic(file, ServerConfigText(config), 0600)) {
            AOut += "configuration " + file + " exists; left as it is\n";
            return WriteExampleSettings(AOut);
        }
    } catch (const std::exception& e) {
        AOut += "configuration " + file + " cannot be written: " + e.what() + "\n";
        return 1;
    }
    AOut += "configuration " + file +
            " written with a new jwtTokenSecret and the defaults; "
            "check it with --check-config\n";
    return WriteExampleSettings(AOut);
}
