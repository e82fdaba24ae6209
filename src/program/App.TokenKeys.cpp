/*
 * Keeps token signing keys as PEM files in one folder: loads them with their dates into a
 * TJwtKeySet, writes new ones, deletes retired ones and watches the folder for changes.
 * TokenKeyPolicyOf turns the settings into the policy that the loading, writing and pruning
 * functions share. Loading and pruning both read through ReadTokenKeyFolder, so a single unusable
 * .pem file makes either of them throw. TTokenKeyFolderWatch runs a thread of its own, which calls
 * the given function after a change until the destructor signals it to stop.
 */
#include "program/App.TokenKeys.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "common/Common.IniEntries.h"
#include "common/Common.StateFolder.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Files.h"
#include "services/Auth.RefreshTokens.h"

namespace fs = std::filesystem;

namespace {

// The seconds after a label line ("Published: 1798962000 ..."), if the text has that line
// before its PEM.
std::optional<int64_t> DateLine(std::string_view text, std::string_view label) {
    const size_t pem = text.find("-----BEGIN");
    // Without a PEM marker pem is npos, and substr then takes the whole text.
    const std::string_view head = text.substr(0, pem);
    size_t at = 0;
    while (at < head.size()) {
        // A last line without a newline ends at head.size(); at then moves past the end and the
        // loop stops.
        const size_t end = std::min(head.find('\n', at), head.size());
        const std::string_view line = head.substr(at, end - at);
        if (line.starts_with(label)) {
            try {
                // stoll skips the blank after the label and stops at the first character that is
                // no digit, so the readable time DateText puts behind the seconds is ignored. A
                // value that does not parse counts as a missing line.
                return std::stoll(std::string(line.substr(label.size())));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string DateText(int64_t seconds) {
    return std::to_string(seconds) + " " + JwtIsoTime(seconds);
}

// Answers 0 when the file cannot be examined.
int64_t ModifiedSeconds(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

// Names, sizes and modification times of the folder's files: what tells that it changed.
std::string FolderStamp(const std::string& folder) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        struct stat info {};
        // A file that vanished since it was listed is left out. A folder that cannot be opened
        // gives an empty stamp, so its later appearance with files in it counts as a change.
        if (::stat(entry.path().c_str(), &info) != 0) continue;
        entries.push_back(entry.path().filename().string() + " " + std::to_string(info.st_size) + " " +
                          std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec));
    }
    // Directory order is unspecified; unsorted, the same files could give two different stamps.
    std::sort(entries.begin(), entries.end());
    std::string stamp;
    for (const auto& entry : entries)
        stamp += entry + "\n";
    return stamp;
}

} // namespace

TTokenKeyPolicy TokenKeyPolicyOf(const TIniEntries& ini) {
    TTokenKeyPolicy policy;
    policy.Algorithm = ini.tokenAlgorithm();
    const std::string& folder = ini.tokenKeyFolder();
    policy.Folder = folder.starts_with('/') ? folder : StateFolder() + folder;
    // Paths are built as Folder + "/" + name, so "/srv/keys//" becomes "/srv/keys"; a lone "/" is
    // kept.
    while (policy.Folder.size() > 1 && policy.Folder.ends_with('/'))
        policy.Folder.pop_back();
    policy.PublishAheadSeconds = static_cast<int64_t>(ini.keyPublishAheadMinutes()) * 60;
    // The longest a token can live: the access token, or the refresh token when there are any.
    policy.RetainSeconds = static_cast<int64_t>(ini.accessTokenMinutes()) * 60;
    if (ini.refreshTokens()) policy.RetainSeconds = std::max(policy.RetainSeconds, REFRESH_TOKEN_SECONDS);
    return policy;
}

std::string TokenAlgorithmProblem(const TTokenKeyPolicy& policy) {
    if (policy.Algorithm == JWT_ALG_HS256 || policy.Algorithm == JWT_ALG_EDDSA ||
        policy.Algorithm == JWT_ALG_ES256)
        return "";
    return "[Security] TokenAlgorithm \"" + policy.Algorithm + "\" is none of HS256, EdDSA, ES256";
}

std::string TokenKeysProblem(const TTokenKeyPolicy& policy, const std::string& iniFile) {
    if (auto problem = TokenAlgorithmProblem(policy); !problem.empty())
        return problem + " in " + iniFile + ": set one of them, or leave it out for HS256";
    if (!policy.Asymmetric()) return "";
    try {
        // The set is loaded only to see whether that throws, so the problem reported is the one a
        // real load would meet.
        LoadTokenKeySet(policy);
        return "";
    } catch (const std::exception& e) {
        return "[Security] TokenAlgorithm " + policy.Algorithm + " in " + iniFile +
               " has no usable key: " + e.what() + "; make one with brenmoorDataServer keys new";
    }
}

std::vector<TTokenKeyFile> ReadTokenKeyFolder(const std::string& folder) {
    std::error_code ec;
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".pem") paths.push_back(entry.path().string());
    // The iterator reports an unreadable or missing folder through ec and yields no entries;
    // testing it here keeps that case apart from a readable folder without keys.
    if (ec) throw Exception("the key folder " + folder + " cannot be read: " + ec.message());
    std::sort(paths.begin(), paths.end());
    std::vector<TTokenKeyFile> keys;
    for (const auto& path : paths) {
        std::string text;
        try {
            text = ReadFileBytes(path);
            TTokenKeyFile file{path, {TJwtSigningKey::FromPem(text), 0, 0}};
            const int64_t modified = ModifiedSeconds(path);
            // A PEM without date lines falls back to its file time: modified at 2000, it gets 2000
            // for both dates. With only "Published: 1000" it signs from 1000 as well.
            file.Key.Published = DateLine(text, "Published:").value_or(modified);
            file.Key.SignsFrom = DateLine(text, "Signs-from:").value_or(file.Key.Published);
            keys.push_back(std::move(file));
        } catch (const std::exception& e) {
            throw Exception("the key " + path + " cannot be used: " + e.what());
        }
    }
    if (keys.empty()) throw Exception("the key folder " + folder + " holds no key (*.pem)");
    return keys;
}

std::shared_ptr<const TJwtKeySet> LoadTokenKeySet(const TTokenKeyPolicy& policy) {
    std::vector<TJwtStagedKey> keys;
    for (auto& file : ReadTokenKeyFolder(policy.Folder))
        keys.push_back(std::move(file.Key));
    return std::make_shared<const TJwtKeySet>(std::move(keys), policy.RetainSeconds);
}

TTokenKeyFile WriteTokenKey(const TTokenKeyPolicy& policy, int64_t now, int64_t signsFrom) {
    std::error_code ec;
    if (!fs::is_directory(policy.Folder)) {
        fs::create_directories(policy.Folder, ec);
        if (ec) throw Exception("the key folder " + policy.Folder + " cannot be made: " + ec.message());
        // Only a folder made here is narrowed to its owner; an existing one keeps its permissions.
        fs::permissions(policy.Folder, fs::perms::owner_all, ec);
    }
    const auto key = TJwtSigningKey::Generate(policy.Algorithm);
    const std::string path = policy.Folder + "/" + key->Kid() + ".pem";
    const std::string text =
        "Published: " + DateText(now) + "\nSigns-from: " + DateText(signsFrom) + "\n" + key->PrivatePem();
    // The file is named after the key's id, and an existing file of that name is refused, never
    // replaced.
    if (!CreateFileAtomic(path, text, 0600)) throw Exception("the key " + path + " exists already");
    return {path, {key, now, signsFrom}};
}

std::vector<std::string> PruneTokenKeyFolder(const TTokenKeyPolicy& policy, int64_t now) {
    const std::vector<TTokenKeyFile> files = ReadTokenKeyFolder(policy.Folder);
    std::vector<TJwtStagedKey> keys;
    keys.reserve(files.size());
    for (const auto& file : files)
        keys.push_back(file.Key);
    // The states are worked out over the whole set, from copies of the keys, while files keeps the
    // paths needed for deleting.
    const TJwtKeySet set(keys, policy.RetainSeconds);
    std::vector<std::string> removed;
    for (const auto& status : set.States(now)) {
        if (status.State != TJwtKeyState::Retired) continue;
        // The set knows no paths, so each retired key is matched to its file through the key it
        // holds. Only files that were really deleted are reported.
        for (const auto& file : files)
            if (file.Key.Key == status.Key->Key && ::unlink(file.Path.c_str()) == 0)
                removed.push_back(file.Key.Key->Kid());
    }
    return removed;
}

TTokenKeyFolderWatch::TTokenKeyFolderWatch(std::string folder, std::function<void()> onChange)
    : FFolder(std::move(folder)), FOnChange(std::move(onChange)), FStop(::eventfd(0, EFD_CLOEXEC)) {
    if (FStop < 0) throw Exception("the key folder cannot be watched: no eventfd");
    FThread = std::thread([this] { Run(); });
}

// The write makes FStop readable, which wakes Run from either of its polls. FStop is closed after
// the join because the thread still uses it until then. A running FOnChange is waited for, so the
// watch must not be destroyed from inside that call: a thread cannot join itself.
TTokenKeyFolderWatch::~TTokenKeyFolderWatch() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(FStop, &one, sizeof one);
    if (FThread.joinable()) FThread.join();
    ::close(FStop);
}

void TTokenKeyFolderWatch::Run() {
    // Shared folders (NFS and the like) tell inotify nothing of other hosts' changes: the stamp of
    // the folder is compared every few seconds as well.
    constexpr int LOOK_MS = 5000;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0)
        ::inotify_add_watch(watch, FFolder.c_str(),
                            IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB);
    // The folder as it is now is the baseline; its present files cause no call.
    std::string stamp = FolderStamp(FFolder);
    while (true) {
        pollfd fds[2] = {{FStop, POLLIN, 0}, {watch, POLLIN, 0}};
        // Without inotify only FStop is polled, and the timeout alone drives the comparison.
        const int ready = ::poll(fds, watch >= 0 ? 2 : 1, LOOK_MS);
        if (ready > 0 && (fds[0].revents & POLLIN)) break;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char events[4096];
            // The contents of the events do not matter, since the stamp decides. They are drained
            // because unread ones would make the next poll return at once; the non-blocking read
            // ends the loop when the queue is empty.
            while (::read(watch, events, sizeof events) > 0) {
            }
            // A key written by hand arrives in more than one event: let the writer finish.
            pollfd stop{FStop, POLLIN, 0};
            // The pause waits on FStop, so the destructor can cut it short.
            if (::poll(&stop, 1, 200) > 0) break;
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        std::string now = FolderStamp(FFolder);
        // Timeouts and events that leave the stamp as it was end here, and several changes seen
        // together lead to one call.
        if (now == stamp) continue;
        stamp = std::move(now);
        // Runs on the watch thread, so FOnChange must do its own locking and must not throw: an
        // exception leaving Run would end the process.
        FOnChange();
    }
    if (watch >= 0) ::close(watch);
}
