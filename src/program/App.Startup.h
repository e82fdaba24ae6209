#pragma once

#include <string>
#include <vector>

#include "platform/os/Os.Exception.h"

// A headless start that cannot bring up every server; its message names the settings to fix, one
// line each.
class EStartupFailure : public Exception {
public:
    explicit EStartupFailure(std::string message) : Exception(std::move(message), "EStartupFailure") {}
};

// The start-up and shutdown steps shared by the main window and the headless mode. All of them run
// on the UI (main) thread only.

// The banner and the settings of the snapshot gIniEntries, logged at level 1. The database password is
// never written: its line ends after the label.
void LogStartupBanner(const std::string& fileVersion);

// Loads the server configuration (LoadServerConfig). A configuration that cannot be used is raised
// as EStartupFailure naming its file; nothing is logged for it.
void LoadStartupConfig();

// The banner, then the services registered with the settings of gIniEntries and gServerConfig, the
// authentication, API and static servers created and started in that order, and the metrics
// endpoint (unless [Http] MetricsEnabled is off).
// A failure while starting them is logged at level 2 with its own message and stops the remaining
// starts; the servers started so far go on. A token secret that is set but shorter than
// MIN_SECRET_BYTES is logged at level 2 first. Answers what to fix when a server did not start, in
// the words of the headless start: the problems the configuration and port checks found, or else the
// url that could not be served and why; nothing when every server started.
std::vector<std::string> StartServers(const std::string& fileVersion);

// Reloads the settings, loads the server configuration and starts the servers, answering what
// StartServers answers. A configuration that cannot be used, or a failure of the banner, escapes to
// the caller, which shows it; nothing is logged for it.
std::vector<std::string> RunStartup(const std::string& fileVersion);

// The headless start: as RunStartup, but the configuration is checked first (secret, url, port) and
// any problem, or a server that does not start, stops every server already started and raises
// EStartupFailure naming the setting and its file; each problem is also logged at level 2 after
// "Failed to start server modules: ".
void RunHeadlessStartup(const std::string& fileVersion);

// Frees the authentication, API and static server modules in that order (each stops its listener and
// waits for its requests in progress); a module that was never created is skipped. Safe to call again.
void FreeServerModules();

// SIGHUP: every file appender of Logger lets go of its file and opens the path anew at its next line;
// one line at level 1 says so.
void ReopenLogFiles();

// SIGHUP: reads jwtTokenSecret and previousTokenSecrets from the configuration file anew and puts
// them in force for every instance of the token step, Login and Logout at once; one line at level
// 1 says how many keys are active (never a key). A file that cannot be read, or a secret that
// breaks the 32-byte rule, keeps the keys in force and is logged at level 2.
void ReloadTokenSecrets();
// SIGHUP: loads the TLS certificate pair of an https url again; a pair that fails keeps the one in
// force (a level 2 line).
void ReloadTlsCertificates();

// Frees the server modules as FreeServerModules does and, when any existed, logs at level 1 how long
// stopping them took: "Servers stopped in N ms".
void StopServers();

// The Swagger UI page below a server's base URL: a "/" added when the URL is not empty and does not
// end with one, then "swaggerui".
std::string SwaggerUiUrl(const std::string& baseUrl);
