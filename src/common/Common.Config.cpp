/*
 * Turns JSON configuration text into a TServerConfig and back, and decides which file holds it.
 * Reading starts from the defaults and passes the text's members to the setters in turn, so a
 * member left out keeps its default. The token setters also rebuild the key set, so the keys match
 * the secrets once the last member is applied. Writing takes the stored fields, not the key set in
 * force.
 */
#include "common/Common.Config.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "common/Common.Logging.h"
#include "common/Common.StateFolder.h"
#include "platform/json/Json.Members.h"
#include "platform/json/Json.Writer.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Text.h"

namespace {

// The configuration file holds the token secret and the administrator password: owner only.
constexpr mode_t CONFIG_FILE_MODE = 0600;

// A list member (previousTokenSecrets, previousTotpEncryptionKeys) of a configuration text that has
// it: an array of strings (the last occurrence of the name wins, as for the other members).
std::vector<std::string> StringList(const std::string& text, const std::string& name) {
    const boost::json::value value = boost::json::parse(text);
    const auto* list = value.as_object().if_contains(name);
    std::vector<std::string> secrets;
    // An explicit null counts as an empty list, while any other value that is not an array is an
    // error.
    if (!list || list->is_null()) return secrets;
    if (!list->is_array()) throw EJsonParseError("Invalid array JSON value at $." + name);
    for (const auto& item : list->get_array()) {
        if (!item.is_string()) throw EJsonParseError("Invalid string JSON value at $." + name);
        secrets.emplace_back(item.get_string());
    }
    return secrets;
}

// Sets the fields named by the text's members, in the order of the text; a later repetition wins.
void ApplyMembers(TServerConfig& config, const std::string& text) {
    using TSetter = void (TServerConfig::*)(std::string);
    static const std::pair<const char*, TSetter> fields[] = {
        {"url", &TServerConfig::SetUrl},
        {"jwtTokenSecret", &TServerConfig::SetJwtTokenSecret},
        {"adminPassword", &TServerConfig::SetAdminPassword},
        {"webAppFolder", &TServerConfig::SetWebAppFolder},
        {"reportsFolder", &TServerConfig::SetReportsFolder},
        {"totpEncryptionKey", &TServerConfig::SetTotpEncryptionKey},
    };
    // The order of the two token members does not matter, because each setter rebuilds the keys
    // from both stored fields. A name that matches nothing below is ignored.
    for (auto& member : ParseJsonObjectMembers(text)) {
        if (member.Name == "previousTokenSecrets") {
            // StringList parses the whole text again, so with a repeated name each pass already
            // sets the last occurrence's list.
            config.SetPreviousTokenSecrets(StringList(text, member.Name));
            continue;
        }
        if (member.Name == "previousTotpEncryptionKeys") {
            config.SetPreviousTotpEncryptionKeys(StringList(text, member.Name));
            continue;
        }
        for (const auto& [name, setter] : fields) {
            if (member.Name != name) continue; // names match exactly, case included
            // Numbers, for example, must not turn into text silently. A kind that is neither Other
            // nor String stores an empty string, which replaces the default instead of keeping it.
            if (member.Kind == TJsonMember::TKind::Other)
                throw EJsonParseError("Invalid string JSON value at $." + member.Name);
            (config.*setter)(member.Kind == TJsonMember::TKind::String ? std::move(member.Value)
                                                                       : std::string());
        }
    }
}

} // namespace

TServerConfig::TServerConfig(TQuiet) {
    Furl = DEFAULT_SERVER_URL;
    FjwtTokenSecret.clear();
    FadminPassword.clear();
    FwebAppFolder = "static";
    FreportsFolder.clear();
}

TServerConfig::TServerConfig() {
    Logger().Log(1, "--TServerConfig.Create - start");
    *this = TServerConfig(TQuiet{});
    Logger().Log(1, "--TServerConfig.Create - end");
}

namespace {
// A local static is built on first use, so the override also works while other units' statics are
// still being set up.
std::string& ConfigFileOverride() {
    static std::string path;
    return path;
}
} // namespace

void SetConfigFileName(std::string path) {
    ConfigFileOverride() = std::move(path);
}

std::string GetConfigFileName() {
    if (!ConfigFileOverride().empty()) return ConfigFileOverride();
    // A service with a state folder never takes its configuration from wherever it was started.
    static const std::string localName = "serverconfig.json";
    if (!HasStateFolder() && FileExists(localName)) return localName;
    // The executable's own folder is stripped first: /opt/app/server gives server.json. The two
    // parts are joined as they are, so StateFolder has to end with a separator.
    return StateFolder() + ExtractFileName(ChangeFileExt(GetExecutablePath(), ".json"));
}

std::unique_ptr<TServerConfig> ReadServerConfig(const std::string& configFile, bool quiet) {
    const std::string text = DecodeText(ReadFileBytes(configFile));
    auto config =
        quiet ? std::make_unique<TServerConfig>(TServerConfig::TQuiet{}) : std::make_unique<TServerConfig>();
    // An exception here destroys the new object, so the caller never receives a half-applied
    // configuration.
    ApplyMembers(*config, text);
    return config;
}

std::string ServerConfigText(const TServerConfig& config) {
    boost::json::object o;
    // These five are written even when empty: without its member, an empty webAppFolder would come
    // back as "static" on the next read.
    o["url"] = config.url();
    o["jwtTokenSecret"] = config.jwtTokenSecret();
    o["adminPassword"] = config.adminPassword();
    o["webAppFolder"] = config.webAppFolder();
    o["reportsFolder"] = config.reportsFolder();
    // Left out when empty, which reads back the same because the default list is empty too.
    if (!config.previousTokenSecrets().empty()) {
        boost::json::array previous;
        for (const auto& secret : config.previousTokenSecrets())
            previous.emplace_back(secret);
        o["previousTokenSecrets"] = std::move(previous);
    }
    if (!config.totpEncryptionKey().empty()) o["totpEncryptionKey"] = config.totpEncryptionKey();
    if (!config.previousTotpEncryptionKeys().empty()) {
        boost::json::array previous;
        for (const auto& key : config.previousTotpEncryptionKeys())
            previous.emplace_back(key);
        o["previousTotpEncryptionKeys"] = std::move(previous);
    }
    return JsonWrite(o);
}

void WriteServerConfig(const std::string& configFile, const TServerConfig& config) {
    // The text is complete before the file is touched, so a failure while building it leaves the
    // old file as it was.
    WriteFileAtomic(configFile, ServerConfigText(config), CONFIG_FILE_MODE, TFileModePolicy::Exactly);
}
