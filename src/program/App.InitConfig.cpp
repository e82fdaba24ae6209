#include "program/App.InitConfig.h"

#include <exception>

#include "common/Common.Config.h"
#include "common/Common.Ini.h"
#include "common/Common.IniEntries.h"
#include "common/Common.SettingsKeys.h"
#include "common/Common.StateFolder.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Random.h"
#include "program/App.TokenKeys.h"

namespace {

// With an asymmetric [Security] TokenAlgorithm, a first signing key when the key folder has none.
int InitTokenKey(std::string& AOut) {
    const std::string settings = GetIniFileName();
    if (!FileExists(settings)) return 0;
    const TTokenKeyPolicy policy = TokenKeyPolicyOf(TIniEntries(settings));
    if (!policy.Asymmetric() || !TokenAlgorithmProblem(policy).empty()) return 0;
    try {
        ReadTokenKeyFolder(policy.Folder);
        AOut += "key folder " + policy.Folder + " holds a key; left as it is\n";
        return 0;
    } catch (const std::exception&) {
    }
    try {
        const int64_t now = JwtNow();
        const TTokenKeyFile file = WriteTokenKey(policy, now, now);
        AOut += "signing key " + file.Key.Key->Kid() + " (" + policy.Algorithm + ") written to " + file.Path +
                "\n";
        return 0;
    } catch (const std::exception& e) {
        AOut += "signing key cannot be written to " + policy.Folder + ": " + e.what() + "\n";
        return 1;
    }
}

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

// What follows the configuration: the example settings file, then the signing key it asks for.
int InitSettingsAndKey(std::string& AOut) {
    const int settings = WriteExampleSettings(AOut);
    const int key = InitTokenKey(AOut);
    return settings != 0 || key != 0 ? 1 : 0;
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
            return InitSettingsAndKey(AOut);
        }
    } catch (const std::exception& e) {
        AOut += "configuration " + file + " cannot be written: " + e.what() + "\n";
        return 1;
    }
    AOut += "configuration " + file +
            " written with a new jwtTokenSecret and the defaults; "
            "check it with --check-config\n";
    return InitSettingsAndKey(AOut);
}
