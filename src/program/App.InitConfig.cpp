/*
 * Creates what a first start needs in a fixed order: the configuration, then the settings file,
 * then a signing key. The key step comes last because it reads the settings file to learn the
 * algorithm and the key folder. A file that already exists counts as success and the run goes on,
 * whereas a configuration that cannot be written ends it with 1 before the other two steps. The
 * outcomes gather in out as lines of text.
 */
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
int InitTokenKey(std::string& out) {
    const std::string settings = GetIniFileName();
    if (!FileExists(settings)) return 0;
    const TTokenKeyPolicy policy = TokenKeyPolicyOf(TIniEntries(settings));
    // A symmetric algorithm needs no key file, and one with a problem is passed over here without
    // a line in the report.
    if (!policy.Asymmetric() || !TokenAlgorithmProblem(policy).empty()) return 0;
    try {
        // Called only to see whether it throws: the keys it returns are dropped, and an exception
        // leads on to writing a first key.
        ReadTokenKeyFolder(policy.Folder);
        out += "key folder " + policy.Folder + " holds a key; left as it is\n";
        return 0;
    } catch (const std::exception&) {
    }
    try {
        const int64_t now = JwtNow();
        // The same time serves as publication and as start of signing, so the key signs at once.
        const TTokenKeyFile file = WriteTokenKey(policy, now, now);
        out += "signing key " + file.Key.Key->Kid() + " (" + policy.Algorithm + ") written to " + file.Path +
               "\n";
        return 0;
    } catch (const std::exception& e) {
        out += "signing key cannot be written to " + policy.Folder + ": " + e.what() + "\n";
        return 1;
    }
}

// The example settings file where a start reads it, when there is none: owner-only, as it is where
// the database password goes.
int WriteExampleSettings(std::string& out) {
    const std::string file = GetIniFileName();
    try {
        if (!CreateFileAtomic(file, ExampleSettingsText(), 0600)) {
            out += "settings " + file + " exists; left as it is\n";
            return 0;
        }
    } catch (const std::exception& e) {
        out += "settings " + file + " cannot be written: " + e.what() + "\n";
        return 1;
    }
    out +=
        "settings " + file + " written with every key commented out at its default; set [Database] there\n";
    return 0;
}

// What follows the configuration: the example settings file, then the signing key it asks for.
int InitSettingsAndKey(std::string& out) {
    // Both steps run before their results are combined, so a settings file that cannot be written
    // does not keep the key step from running.
    const int settings = WriteExampleSettings(out);
    const int key = InitTokenKey(out);
    return settings != 0 || key != 0 ? 1 : 0;
}

} // namespace

int RunInitConfig(std::string& out) {
    const std::string file = GetConfigFileName();
    TServerConfig config;
    config.SetJwtTokenSecret(Base64UrlEncode(RandomBytes(NEW_SECRET_BYTES)));
    config.SetTotpEncryptionKey(Base64UrlEncode(RandomBytes(32)));
    // config still holds its defaults here, so this looks for the default web-app folder beside
    // the executable.
    const std::string installedWeb = GetExecutableDir() + config.webAppFolder();
    if (HasStateFolder() && DirectoryExists(installedWeb)) config.SetWebAppFolder(installedWeb);
    try {
        if (!CreateFileAtomic(file, ServerConfigText(config), 0600)) {
            out += "configuration " + file + " exists; left as it is\n";
            return InitSettingsAndKey(out);
        }
    } catch (const std::exception& e) {
        out += "configuration " + file + " cannot be written: " + e.what() + "\n";
        return 1;
    }
    out += "configuration " + file +
           " written with a new jwtTokenSecret, a new totpEncryptionKey and the defaults; "
           "check it with --check-config\n";
    return InitSettingsAndKey(out);
}
