#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/jwt/Jwt.KeySet.h"

class TIniEntries;

// The private keys of an asymmetric [Security] TokenAlgorithm: one PEM file per key in the key
// folder ([Security] TokenKeyFolder, "keys" in the state folder), named <kid>.pem, owner-only. A
// few lines before the PEM give its dates:
//
//   Published: 1798962000 2027-01-03T07:40:00.000Z
//   Signs-from: 1798962900 2027-01-03T07:55:00.000Z
//
// A PEM without them (one made by openssl genpkey) is published and signs from its file's
// modification time. Each server reads the whole folder; a cluster shares it.

// What a start takes from the settings for its keys.
struct TTokenKeyPolicy {
    std::string Algorithm;       // "HS256", "EdDSA" or "ES256"
    std::string Folder;          // absolute, with no trailing "/"
    int64_t PublishAheadSeconds; // a rotated-in key signs this long after it is published
    int64_t RetainSeconds;       // a key verifies this long after it stopped signing
    bool Asymmetric() const { return Algorithm != JWT_ALG_HS256; }
};
TTokenKeyPolicy TokenKeyPolicyOf(const TIniEntries& ini);

// "" when the algorithm is one the server signs with, else the start-up problem naming the setting.
std::string TokenAlgorithmProblem(const TTokenKeyPolicy& policy);
// What keeps a start from signing tokens under the policy of the settings file iniFile: the
// algorithm's problem, or (asymmetric) why the key folder holds no usable key; "" when none.
std::string TokenKeysProblem(const TTokenKeyPolicy& policy, const std::string& iniFile);

struct TTokenKeyFile {
    std::string Path;
    TJwtStagedKey Key;
};

// Every key of the folder, by name; raises Exception naming the file that cannot be read, or the
// folder when it holds none.
std::vector<TTokenKeyFile> ReadTokenKeyFolder(const std::string& folder);

// The key set of the folder under the policy; raises Exception as ReadTokenKeyFolder does.
std::shared_ptr<const TJwtKeySet> LoadTokenKeySet(const TTokenKeyPolicy& policy);

// Writes a new key of the policy's algorithm, published at now and signing from signsFrom,
// making the folder (owner-only) when missing; answers its file. Raises Exception on failure.
TTokenKeyFile WriteTokenKey(const TTokenKeyPolicy& policy, int64_t now, int64_t signsFrom);

// Removes the files of the keys retired at now; answers their kids.
std::vector<std::string> PruneTokenKeyFolder(const TTokenKeyPolicy& policy, int64_t now);

// Watches the key folder: on a change (inotify, and a look at the files' names, sizes and times
// every few seconds for folders inotify does not see changed, such as a network share) it calls
// onChange from a thread of its own. Stops and joins in its destructor.
class TTokenKeyFolderWatch {
public:
    TTokenKeyFolderWatch(std::string folder, std::function<void()> onChange);
    ~TTokenKeyFolderWatch();
    TTokenKeyFolderWatch(const TTokenKeyFolderWatch&) = delete;
    TTokenKeyFolderWatch& operator=(const TTokenKeyFolderWatch&) = delete;

private:
    void Run();

    std::string FFolder;
    std::function<void()> FOnChange;
    int FStop = -1; // eventfd
    std::thread FThread;
};
