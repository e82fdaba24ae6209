#pragma once

#include <string>
#include <vector>

// What the command line asks for.
struct TProgramOptions {
    bool Headless = false; // run without a window, as a service
    bool Help = false;     // print the usage and exit
};

// The program's arguments without the program name. An argument it does not know raises an Exception
// naming it.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& AArgs);

// The usage text printed for --help and after a bad argument.
std::string ProgramUsage();

// Whether a window can be shown: a display server is named in the environment (DISPLAY or
// WAYLAND_DISPLAY), or Qt is told which platform to draw on (QT_QPA_PLATFORM).
bool DisplayAvailable(const char* ADisplay, const char* AWaylandDisplay, const char* AQpaPlatform);
bool DisplayAvailable();
