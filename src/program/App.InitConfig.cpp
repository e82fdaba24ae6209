#include "program/App.InitConfig.h"

#include <exception>

#include "common/Common.Config.h"
#include "common/Common.StateFolder.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Random.h"

int RunInitConfig(std::string& AOut) {
    const std::string file = GetConfigFileName();
    TServerConfig config;
    config.SetJwtTokenSecret(Base64UrlEncode(RandomBytes(NEW_SECRET_BYTES)));
    config.SetTotpEncryptionKey(Base64UrlEncode(RandomBytes(32)));
    const std::string installedWeb = GetExecutableDir() + config.webAppFolder();
    if (HasStateFolder() && DirectoryExists(installedWeb)) config.SetWebAppFolder(installedWeb);
    try {
        if (!CreateFileAtomic(file, ServerConfigText(config), 0600)) {
            AOut += "configuration " + file + " exists; left as it is\n";
            return 0;
        }
    } catch (const std::exception& e) {
        AOut += "configuration " + file + " cannot be written: " + e.what() + "\n";
        return 1;
    }
    AOut += "configuration " + file +
            " written with a new jwtTokenSecret, a new totpEncryptionKey and the defaults; "
            "check it with --check-config\n";
    return 0;
}
