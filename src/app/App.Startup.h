#pragma once

#include <string>

// The start-up and shutdown steps shared by the main window and the headless mode. All of them run
// on the UI (main) thread only.

// The banner and the settings of the snapshot IniEntries, logged at level 1. The database password is
// never written: its line ends after the label.
void LogStartupBanner(const std::string& AFileVersion);

// The banner, then the authentication, API and static servers created and started in that order.
// A failure while starting them is logged at level 2 and stops the remaining starts; it goes no further.
void StartServers(const std::string& AFileVersion);

// Reloads the settings, loads the server configuration and starts the servers. A failure of the first
// two steps or of the banner escapes to the caller, which shows it; nothing is logged for it.
void RunStartup(const std::string& AFileVersion);

// Frees the authentication, API and static server modules in that order (each stops its listener and
// waits for its requests in progress); a module that was never created is skipped. Safe to call again.
void FreeServerModules();

// The Swagger UI page below a server's base URL: a "/" added when the URL is not empty and does not
// end with one, then "swaggerui".
std::string SwaggerUiUrl(const std::string& ABaseUrl);
