#pragma once

#include <memory>
#include <string>

// The base URL used when the configuration does not name one.
extern const std::string defaultServerUrl;  // "http://localhost:2004/korvl/brenmoor/"

// The server configuration: base URL, token secret, web-application folder, and two values that are
// only stored and logged. Replaced once at start-up, read-only while the servers run.
class TServerConfig {
public:
    TServerConfig();  // logs its two lines and sets the defaults

    const std::string& url() const { return Furl; }
    const std::string& jwtTokenSecret() const { return FjwtTokenSecret; }
    const std::string& adminPassword() const { return FadminPassword; }
    const std::string& webAppFolder() const { return FwebAppFolder; }
    const std::string& reportsFolder() const { return FreportsFolder; }
    void SetUrl(std::string v) { Furl = std::move(v); }
    void SetJwtTokenSecret(std::string v) { FjwtTokenSecret = std::move(v); }
    void SetAdminPassword(std::string v) { FadminPassword = std::move(v); }
    void SetWebAppFolder(std::string v) { FwebAppFolder = std::move(v); }
    void SetReportsFolder(std::string v) { FreportsFolder = std::move(v); }

private:
    std::string Furl;
    std::string FjwtTokenSecret;
    std::string FadminPassword;
    std::string FwebAppFolder;
    std::string FreportsFolder;
};

// The configuration in use; holds the defaults from process start on.
extern std::unique_ptr<TServerConfig> serverConfig;

// The configuration file: the one named by SetConfigFileName; else, without a state folder,
// "serverconfig.json" when the current folder holds one; else the executable's file name with the
// extension ".json" in the state folder (beside the executable unless one is set).
std::string GetConfigFileName();
// Names the configuration file to use instead of the default ones (the command line's --config);
// an empty path goes back to the default rule.
void SetConfigFileName(std::string APath);
// Reads and parses a configuration file without touching serverConfig: the defaults with the file's
// members applied. Raises as LoadServerConfig does for an unreadable file or bad JSON.
std::unique_ptr<TServerConfig> ReadServerConfig(const std::string& AConfigFile);
void LoadServerConfig();
// The configuration as its file holds it: one JSON object with all five members, on one line.
std::string ServerConfigText(const TServerConfig& AConfig);
void SaveServerConfig(const std::string& AConfigFile);
