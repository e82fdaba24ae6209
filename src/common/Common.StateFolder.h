#pragma once

#include <string>

// The state folder: where the program keeps what it writes and reads as its own, apart from its
// program files. It holds the settings file, the server configuration (unless --config names
// another) and logs/, and relative paths in the configuration (webAppFolder) are taken from it.
// Without one, the program runs as it always has: its files beside the executable, and a relative
// webAppFolder found from the working folder. Chosen once at start, before anything reads the
// settings; every reader of the settings file and the configuration goes through this unit.

// The folder a start uses: the command line's --state-dir when given, else the first entry of
// systemd's $STATE_DIRECTORY (a colon-separated list) when set, else "" (beside the executable).
// The chosen folder is made absolute; raises an Exception naming it when it is not a folder.
// With installed (a folder), where neither names one and no settings file lies beside the
// executable, installed when it holds a settings file of the program's name: so a command run
// from the PATH of an installed package finds the service's state.
std::string ChooseStateFolder(const std::string& commandLine, const char* stateDirectory,
                              const std::string& installed = "");

// The state folder of the installed package's service.
inline constexpr const char* INSTALLED_STATE_FOLDER = "/var/lib/brenmoorDataServer";

// Sets the folder in use ("" for beside the executable).
void SetStateFolder(const std::string& folder);

// What every command of the program does first, before it reads a setting: chooses the folder from
// the command line's --state-dir (commandLine, "" when not given) and this process's
// STATE_DIRECTORY, and sets it. Raises as ChooseStateFolder does.
void UseStateFolder(const std::string& commandLine);

// As UseStateFolder, for the commands that work on a server's state (user, keys, tls,
// --check-config): where that finds no folder and no settings file lies beside the executable,
// the installed service's folder when it holds a settings file (ChooseStateFolder with
// INSTALLED_STATE_FOLDER).
void UseCommandStateFolder(const std::string& commandLine);

// Whether a state folder is in use.
bool HasStateFolder();

// The state folder with a trailing "/", or the executable's folder when there is none.
std::string StateFolder();

// A path from the configuration as the program uses it: an absolute or empty one as it is; a
// relative one under the state folder when there is one, else unchanged (the working folder).
std::string ResolveStatePath(const std::string& path);
