/*
 * Turns a user's second factor on or off, tells its state, and replaces the key that seals the
 * stored secrets. Parse checks the command line alone, so a bad one is refused before Run connects
 * to the database and picks the action. The seal keys come from the server configuration, not from
 * the settings file: enable reads them, rotate-key rewrites them, status and disable do without.
 * The database gets the secret sealed and the recovery codes as digests; what enable prints is the
 * user's copy of both.
 */
#include "program/App.TotpCommand.h"

#include <ostream>

#include "common/Common.Config.h"
#include "common/Common.IniEntries.h"
#include "common/Common.StateFolder.h"
#include "data/Data.Module.h"
#include "data/Data.SecondFactor.h"
#include "data/Data.TokenRevocations.h"
#include "platform/db/Db.Query.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Random.h"
#include "platform/os/Os.Text.h"
#include "program/App.SecondFactorKeys.h"
#include "program/App.UserCommand.h"
#include "services/Auth.QrCode.h"
#include "services/Auth.SecondFactor.h"
#include "services/Auth.Totp.h"

namespace {

struct TTotpCommand {
    std::string Settings, StateDir, Action, Name;
};

// The two options may stand anywhere between the words; the rest is taken by position: "totp", the
// action, the name. A dashed word other than these two options counts as a plain word. What Run
// relies on is settled here: the action is one of the four, and Name is filled for all but
// rotate-key.
TTotpCommand Parse(const std::vector<std::string>& args) {
    TTotpCommand command;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--settings" || args[i] == "--state-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw EUserUsage(args[i] + " needs a path");
            (args[i] == "--settings" ? command.Settings : command.StateDir) = args[i + 1];
            // The step past the value comes last, since args[i] still has to name the option in
            // the lines above.
            ++i;
        } else {
            words.push_back(args[i]);
        }
    }
    // words[0] is "totp".
    if (words.size() < 2) throw EUserUsage("totp needs an action: enable, disable, status or rotate-key");
    command.Action = words[1];
    const bool named =
        command.Action == "enable" || command.Action == "disable" || command.Action == "status";
    if (!named && command.Action != "rotate-key") throw EUserUsage("unknown totp action: " + command.Action);
    if (named && (words.size() < 3 || words[2].empty()))
        throw EUserUsage("totp " + command.Action + " needs a user name");
    // "totp enable bob x" has four words where three are allowed; "totp rotate-key bob" has three
    // where two are.
    if (words.size() > (named ? 3u : 2u)) throw EUserUsage("too many arguments for totp " + command.Action);
    if (named) command.Name = words[2];
    return command;
}

// Both refusals come before a secret is made, so they leave the user's row as it was. The step
// stored as last used lies just below the drift window: at step 1000 with a drift of 1 it is 998,
// so the codes of steps 999 to 1001 still count as new.
void Enable(TDbConnection& connection, const TSealKeys& keys, long long id, const std::string& name,
            std::ostream& out) {
    if (keys.Empty())
        throw Exception("the server configuration " + GetConfigFileName() +
                        " has no usable totpEncryptionKey: set one (base64url of 32 random bytes)");
    if (ReadUserState(connection, id).SecondFactor)
        throw Exception("user \"" + EscapeControlChars(name) +
                        "\" has a second factor on already; disable it first");
    const std::string secret = NewTotpSecret();
    const std::vector<std::string> codes = NewRecoveryCodes();
    // Only the digests go to the database. The plain codes live in this call and are printed once
    // EnableTotp has returned, so a failed store shows no codes that would not work.
    const std::vector<std::string> digests = RecoveryCodeDigests(codes);
    // The codes of the current step are not taken for a replay: the step before it counts as used.
    EnableTotp(connection, id, SealTotpSecret(keys, id, secret), TotpStep(UnixNow()) - TOTP_DRIFT_STEPS - 1,
               digests);
    const std::string uri = TotpUri(TOTP_ISSUER, name, secret);
    out << "second factor on for user \"" << EscapeControlChars(name) << "\"\n"
        << "uri: " << uri << "\n"
        << "secret: " << Base32Encode(secret) << "\n\n"
        << QrCodeText(EncodeQrCode(uri)) << "\nrecovery codes (each works once; shown only now):\n";
    for (const auto& code : codes)
        out << "  " << code << "\n";
}

// The new key becomes the current one and the former current key moves to the head of the previous
// ones: with current B and previous A, a new key C gives C, then B, A. A second run after an
// interrupted one adds yet another key, and still opens rows sealed with B or C because both are
// kept.
void RotateKey(TDbConnection& connection, std::ostream& out) {
    const std::string file = GetConfigFileName();
    auto config = ReadServerConfig(file, true);
    const TSealKeys old = SealKeysOf(*config);
    const std::string key = RandomBytes(SEAL_KEY_BYTES);
    TSealKeys keys{key, {}};
    if (!old.Current.empty()) keys.Previous.push_back(old.Current);
    for (const auto& previous : old.Previous)
        keys.Previous.push_back(previous);
    // The configuration first: from then on it opens both the old seals and the new ones, so a
    // run stopped half-way loses nothing and may be run again.
    std::vector<std::string> previousTexts;
    // The file gets the old keys as the texts it already held, in the same order as in keys: the
    // former current one first, then the earlier ones.
    if (!config->totpEncryptionKey().empty()) previousTexts.push_back(config->totpEncryptionKey());
    for (const auto& text : config->previousTotpEncryptionKeys())
        previousTexts.push_back(text);
    config->SetTotpEncryptionKey(SealKeyText(key));
    config->SetPreviousTotpEncryptionKeys(previousTexts);
    WriteServerConfig(file, *config);
    long long resealed = 0, unreadable = 0;
    for (const auto& row : ReadSealedRows(connection)) {
        TSealedRow now{row.UserId, "", ""};
        bool readable = true;
        // Opens a seal with whichever key fits and seals it again with the keys that now start
        // with the new one. An empty field stays empty, as there is nothing to open. A failure
        // clears readable for the whole row, so one bad field keeps the other from being replaced
        // as well.
        auto reseal = [&](const std::string& sealed) -> std::string {
            if (sealed.empty()) return "";
            const auto secret = OpenTotpSecret(keys, row.UserId, sealed);
            if (!secret) {
                readable = false;
                return sealed;
            }
            return SealTotpSecret(keys, row.UserId, *secret);
        };
        now.Secret = reseal(row.Secret);
        now.Pending = reseal(row.Pending);
        if (!readable) {
            ++unreadable;
            out << "user_id " << row.UserId
                << ": its secret opens with no key of the configuration; left as it is\n";
            continue;
        }
        // The row as read goes along with the new one. When ReplaceSealedRow answers false, the
        // row is counted neither as sealed anew nor as unreadable.
        if (ReplaceSealedRow(connection, row, now)) ++resealed;
    }
    out << "totpEncryptionKey replaced in " << file << " (the old key kept in previousTotpEncryptionKeys); "
        << resealed << " secrets sealed anew, " << unreadable
        << " unreadable; restart every instance with this configuration\n";
}

void Run(const TTotpCommand& command, std::ostream& out) {
    TDbConnection connection;
    const TIniEntries ini = ConnectUserDatabase(command.Settings, connection);
    // rotate-key works on all sealed rows and has no name, so it must branch off before the user
    // is looked up.
    if (command.Action == "rotate-key") return RotateKey(connection, out);
    const long long id = ExistingUserId(connection, command.Name);
    const std::string quoted = "\"" + EscapeControlChars(command.Name) + "\"";
    if (command.Action == "status") {
        const bool on = ReadUserState(connection, id).SecondFactor;
        out << "user " << quoted << ": second factor " << (on ? "on" : "off");
        if (on) out << ", " << RecoveryCodesLeft(connection, id) << " recovery codes left";
        out << "\n";
        return;
    }
    if (command.Action == "disable") {
        DisableTotp(connection, id);
        out << "second factor off for user " << quoted << "\n";
        return;
    }
    // Reached by enable alone, as the other actions have returned. A missing configuration file is
    // not an error here: it gives an empty key set, which Enable refuses with a message that names
    // the file and the setting.
    const std::string configFile = GetConfigFileName();
    const TSealKeys keys =
        FileExists(configFile) ? SealKeysOf(*ReadServerConfig(configFile, true)) : TSealKeys{};
    Enable(connection, keys, id, command.Name, out);
}

} // namespace

bool IsTotpCommand(const std::vector<std::string>& args) {
    const std::string word = UserCommandWord(args);
    return word == "totp";
}

std::string TotpCommandUsage() {
    return "Usage: brenmoorDataServer user [OPTIONS] totp enable|disable|status NAME\n"
           "       brenmoorDataServer user [OPTIONS] totp rotate-key\n"
           "OPTIONS: --settings FILE, --state-dir DIR\n"
           "\n"
           "enable turns a second factor (one-time codes of an authenticator app) on for the user and\n"
           "prints its otpauth:// URI, a QR code and ten recovery codes; disable turns it off; status\n"
           "tells whether it is on. rotate-key makes a new totpEncryptionKey in the server configuration,\n"
           "keeps the old one in previousTotpEncryptionKeys and seals every secret anew.\n";
}

// Parse and Run let their exceptions pass; turning them into messages and exit statuses is left to
// RunUserSubCommand.
int RunTotpCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return RunUserSubCommand(args, Parse, Run, TotpCommandUsage, out, err);
}
