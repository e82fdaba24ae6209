/*
 * Carries out the keys command: RunKeysCommand parses the arguments, selects the state folder and
 * hands one checked action to Run, which loads the key policy from the settings file and writes,
 * lists or prunes keys. Errors travel as exceptions up to RunKeysCommand, which alone turns them
 * into messages and exit statuses. Results go to out, errors to err.
 */
#include "program/App.KeysCommand.h"

#include <ostream>

#include "common/Common.Ini.h"
#include "common/Common.IniEntries.h"
#include "common/Common.StateFolder.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Paths.h"
#include "program/App.TokenKeys.h"

namespace {

// Marks a mistake in the command line, which ends with the usage text and status 2; other
// exceptions end with status 1 and the message alone.
class EUsage : public Exception {
public:
    explicit EUsage(std::string message) : Exception(std::move(message), "EUsage") {}
};

// Zero stands for a date that is not set and prints as "-".
std::string Date(int64_t seconds) {
    return seconds ? JwtIsoTime(seconds) : "-";
}

void List(const TTokenKeyPolicy& policy, int64_t now, std::ostream& out) {
    std::vector<TJwtStagedKey> keys;
    for (auto& file : ReadTokenKeyFolder(policy.Folder))
        keys.push_back(std::move(file.Key));
    // The set works out the states from the keys' dates, the retain time and now; the current
    // key's retirement comes from CurrentRetiresAt instead of its own status entry.
    const TJwtKeySet set(keys, policy.RetainSeconds);
    out << "kid\talgorithm\tstate\tpublished\tsigns-from\tretires\n";
    for (const auto& status : set.States(now))
        out << status.Key->Key->Kid() << "\t" << status.Key->Key->Alg() << "\t"
            << JwtKeyStateName(status.State) << "\t" << Date(status.Key->Published) << "\t"
            << Date(status.Key->SignsFrom) << "\t"
            << Date(status.State == TJwtKeyState::Current ? set.CurrentRetiresAt(now) : status.RetiresAt)
            << "\n";
}

void Run(const std::string& action, const std::string& settingsFile, std::ostream& out) {
    if (!FileExists(settingsFile)) throw Exception("settings file not found: " + settingsFile);
    const TTokenKeyPolicy policy = TokenKeyPolicyOf(TIniEntries(settingsFile));
    if (auto problem = TokenAlgorithmProblem(policy); !problem.empty()) throw Exception(problem);
    // Read once, so that the dates written and the states computed in one run rest on the same
    // moment.
    const int64_t now = JwtNow();
    if (action == "new" || action == "rotate") {
        // Only the actions that write a key refuse HS256; list and prune still work on the folder.
        if (!policy.Asymmetric())
            throw Exception("[Security] TokenAlgorithm is HS256 in " + settingsFile +
                            ": tokens are signed with jwtTokenSecret; set EdDSA or ES256 first");
        // With the default of 15 minutes, rotate adds 900 seconds: a key published at 1000 signs
        // from 1900, while new gives 1000 for both.
        const int64_t signsFrom = action == "new" ? now : now + policy.PublishAheadSeconds;
        const TTokenKeyFile file = WriteTokenKey(policy, now, signsFrom);
        out << "key " << file.Key.Key->Kid() << " (" << file.Key.Key->Alg() << ") written to " << file.Path
            << "; published now, signing from " << JwtIsoTime(signsFrom) << "\n";
    } else if (action == "list") {
        List(policy, now, out);
    } else {
        // This branch is prune only because RunKeysCommand lets no other name through. An action
        // added there without a branch of its own here would delete keys.
        const auto removed = PruneTokenKeyFolder(policy, now);
        for (const auto& kid : removed)
            out << "removed " << kid << "\n";
        out << removed.size() << " keys removed from " << policy.Folder << "\n";
    }
}

} // namespace

std::string KeysCommandUsage() {
    return "Usage: brenmoorDataServer keys [OPTIONS] new|rotate|list|prune\n"
           "OPTIONS: --settings FILE, --state-dir DIR\n"
           "\n"
           "Manages the token signing keys of [Security] TokenAlgorithm EdDSA or ES256, in the folder\n"
           "[Security] TokenKeyFolder (default keys in the state folder) of the settings file (the\n"
           "server's own, unless --settings names another).\n"
           "  new     writes a key that signs at once (a first key, or to replace a key at once)\n"
           "  rotate  writes a next key: published in the key set now, signing after\n"
           "          [Security] KeyPublishAheadMinutes (default 15)\n"
           "  list    each key's kid, algorithm, state (next, current, retiring, retired) and dates\n"
           "  prune   removes the keys whose last tokens have expired (retired)\n"
           "A running server reads the folder again when it changes and on SIGHUP.\n"
           "Exit status: 0 done, 1 failure, 2 bad command line.\n";
}

int RunKeysCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        std::string settings, stateDir, action;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--help" || args[i] == "-h") {
                out << KeysCommandUsage();
                return 0;
            } else if (args[i] == "--settings" || args[i] == "--state-dir") {
                if (i + 1 >= args.size() || args[i + 1].empty()) throw EUsage(args[i] + " needs a path");
                (args[i] == "--settings" ? settings : stateDir) = args[i + 1];
                ++i;
            } else if (action.empty()) {
                // The first argument that is not a known option becomes the action, so a misspelt
                // option is reported as an unknown action, or as too many arguments when another
                // word follows.
                action = args[i];
            } else {
                throw EUsage("too many arguments");
            }
        }
        // Tested after the loop, so options may stand before or after the action.
        if (action != "new" && action != "rotate" && action != "list" && action != "prune")
            throw EUsage(action.empty() ? "name an action: new, rotate, list or prune"
                                        : "unknown action: " + action);
        try {
            // Must come before GetIniFileName below, whose default path depends on the state
            // folder. A folder that cannot be used counts as a bad command line.
            UseCommandStateFolder(stateDir);
        } catch (const std::exception& e) {
            throw EUsage(e.what());
        }
        Run(action, settings.empty() ? GetIniFileName() : settings, out);
        return 0;
    } catch (const EUsage& e) {
        // This handler has to stand before the one for std::exception, which would otherwise take
        // usage errors too and return 1.
        err << "brenmoorDataServer keys: " << e.what() << "\n\n" << KeysCommandUsage();
        return 2;
    } catch (const std::exception& e) {
        err << "brenmoorDataServer keys: " << e.what() << "\n";
        return 1;
    }
}
