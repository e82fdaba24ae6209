#pragma once

#include <memory>
#include <string>

#include "common/Common.Config.h"
#include "common/Common.IniEntries.h"

// The process's settings: the snapshot of the settings file and the server configuration in use.
// Only the start-up and the window or headless run read them; they build from them the values each
// server module, service and database module is handed (TServerSettings, TAuthServiceSettings,
// TApiServiceSettings, TDatabaseSettings). Created, replaced and freed on the UI (main) thread
// only, while no server runs.

// The current settings snapshot, or none.
extern std::unique_ptr<TIniEntries> gIniEntries;

// Frees the snapshot gIniEntries holds, if any, and replaces it with a new one read from the
// settings file.
void LoadIniEntries();

// The configuration in use; holds the defaults from process start on.
extern std::unique_ptr<TServerConfig> gServerConfig;

// Replaces gServerConfig with the configuration file's (GetConfigFileName), or, without a file,
// writes the defaults to a new one; then logs the values in use. Raises EInOutError for a file that
// cannot be read or written and EJsonParseError for bad JSON, keeping the configuration in use.
void LoadServerConfig();

// Writes gServerConfig to the file (the configuration file when empty) and logs it.
void SaveServerConfig(const std::string& configFile);
