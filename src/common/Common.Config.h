#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/jwt/Jwt.KeySet.h"
#include "platform/os/Os.Snapshot.h"

// The base URL used when the configuration does not name one. A constant, so that a configuration
// made while other units' statics are set up already has it.
inline constexpr const char* DEFAULT_SERVER_URL = "http://localhost:2004/korvl/brenmoor/";

// The server configuration: base URL, token secret (and previous ones that still verify),
// web-application folder, and two values that are only stored and logged. Replaced once at
// start-up, read-only while the servers run, except for the token keys, which ReplaceTokenKeys
// swaps while requests read them (SIGHUP).
class TServerConfig {
public:
    TServerConfig(); // logs its two lines and sets the defaults
    struct TQuiet {};
    explicit TServerConfig(TQuiet); // the defaults, nothing logged

    const std::string& url() const { return Furl; }
    const std::string& jwtTokenSecret() const { return FjwtTokenSecret; }
    const std::string& adminPassword() const { return FadminPassword; }
    const std::string& webAppFolder() const { return FwebAppFolder; }
    const std::string& reportsFolder() const { return FreportsFolder; }
    // Secrets of earlier keys: they verify tokens, never sign them.
    const std::vector<std::string>& previousTokenSecrets() const { return FpreviousTokenSecrets; }
    // The key that seals the second-factor secrets in the database (base64url of 32 bytes; empty:
    // none, so no user can sign in with a second factor), and earlier keys that still open them.
    const std::string& totpEncryptionKey() const { return FtotpEncryptionKey; }
    const std::vector<std::string>& previousTotpEncryptionKeys() const { return FpreviousTotpEncryptionKeys; }
    void SetTotpEncryptionKey(std::string v) { FtotpEncryptionKey = std::move(v); }
    void SetPreviousTotpEncryptionKeys(std::vector<std::string> v) {
        FpreviousTotpEncryptionKeys = std::move(v);
    }
    void SetUrl(std::string v) { Furl = std::move(v); }
    void SetJwtTokenSecret(std::string v) {
        FjwtTokenSecret = std::move(v);
        ResetTokenKeys();
    }
    void SetPreviousTokenSecrets(std::vector<std::string> v) {
        FpreviousTokenSecrets = std::move(v);
        ResetTokenKeys();
    }
    void SetAdminPassword(std::string v) { FadminPassword = std::move(v); }
    void SetWebAppFolder(std::string v) { FwebAppFolder = std::move(v); }
    void SetReportsFolder(std::string v) { FreportsFolder = std::move(v); }

    // The keys in force: jwtTokenSecret signs, it and previousTokenSecrets verify. Safe to read
    // from any thread while ReplaceTokenKeys runs; the reference holds until this thread's next read.
    const TJwtKeySet& TokenKeys() const { return FTokenKeys->Read(); }
    // Where the keys live: a reader that keeps it follows ReplaceTokenKeys, but not a later
    // SetJwtTokenSecret or SetPreviousTokenSecrets (which make a new one).
    std::shared_ptr<const TSnapshotCell<TJwtKeySet>> TokenKeysCell() const { return FTokenKeys; }
    // Puts other keys in force at once for every reader, leaving the secrets as read at start.
    void ReplaceTokenKeys(std::string current, std::vector<std::string> previous) const {
        FTokenKeys->Publish(std::make_shared<const TJwtKeySet>(std::move(current), std::move(previous)));
    }
    // Puts a key set of the key folder in force (an asymmetric TokenAlgorithm), as above.
    void ReplaceTokenKeys(std::shared_ptr<const TJwtKeySet> keys) const {
        FTokenKeys->Publish(std::move(keys));
    }
    // What puts a key set into this configuration's cell, for a holder that may outlive the
    // configuration (the key folder's watch).
    std::function<void(std::shared_ptr<const TJwtKeySet>)> TokenKeysPublisher() const {
        return
            [cell = FTokenKeys](std::shared_ptr<const TJwtKeySet> keys) { cell->Publish(std::move(keys)); };
    }

private:
    void ResetTokenKeys() {
        FTokenKeys = std::make_shared<TSnapshotCell<TJwtKeySet>>(
            std::make_shared<const TJwtKeySet>(FjwtTokenSecret, FpreviousTokenSecrets));
    }

    std::string Furl;
    std::string FjwtTokenSecret;
    std::string FadminPassword;
    std::string FwebAppFolder;
    std::string FreportsFolder;
    std::vector<std::string> FpreviousTokenSecrets;
    std::string FtotpEncryptionKey;
    std::vector<std::string> FpreviousTotpEncryptionKeys;
    std::shared_ptr<TSnapshotCell<TJwtKeySet>> FTokenKeys =
        std::make_shared<TSnapshotCell<TJwtKeySet>>(std::make_shared<const TJwtKeySet>());
};

// The configuration file: the one named by SetConfigFileName; else, without a state folder,
// "serverconfig.json" when the current folder holds one; else the executable's file name with the
// extension ".json" in the state folder (beside the executable unless one is set).
std::string GetConfigFileName();
// Names the configuration file to use instead of the default ones (the command line's --config);
// an empty path goes back to the default rule.
void SetConfigFileName(std::string path);
// Reads and parses a configuration file: the defaults with the file's members applied. Raises
// EInOutError for an unreadable file and EJsonParseError for bad JSON.
// With quiet the defaults are made without their two log lines (a reload on SIGHUP).
std::unique_ptr<TServerConfig> ReadServerConfig(const std::string& configFile, bool quiet = false);
// The configuration as its file holds it: one JSON object with all five members, on one line, and
// the lists and the second-factor key when they are set.
std::string ServerConfigText(const TServerConfig& config);
// Replaces the file atomically with the configuration's text, readable by the owner only (it holds
// the token secret and the administrator password). Raises EInOutError.
void WriteServerConfig(const std::string& configFile, const TServerConfig& config);
