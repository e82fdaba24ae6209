#pragma once

#include <string>
#include <vector>

// What the command line asks for.
struct TProgramOptions {
    bool Headless = false;    // run without a window, as a service
    bool Help = false;        // print the usage and exit
    bool Version = false;     // print the version, build time and operating system and exit
    bool CheckConfig = false; // check the settings and the configuration, start nothing, exit
    bool InitConfig = false;  // write a first configuration (defaults, a random secret) and exit
    std::string ConfigFile;   // --config FILE: the configuration file to use; empty: the default rule
    std::string StateDir;     // --state-dir DIR: the state folder; empty: $STATE_DIRECTORY or none
};

// The program's arguments without the program name. An argument it does not know, or --config or
// --state-dir without a path, raises an Exception naming it.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

// The usage text printed for --help and after a bad argument.
std::string ProgramUsage();

// The --version text: the program's name, the version and build time from an executable's version
// section (executable: the running one when empty), and the operating system; one line each.
std::string VersionText(const std::string& executable = "");

// The build time in an executable's version section (executable: the running one when empty), in
// UTC, formatted with strftime's format; "" when the executable has none.
std::string BuildTimeText(const char* format, const std::string& executable = "");

// Whether a window can be shown: a display server is named in the environment (DISPLAY or
// WAYLAND_DISPLAY), or Qt is told which platform to draw on (QT_QPA_PLATFORM).
bool DisplayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform);
bool DisplayAvailable();
