#include "app/App.ProgramOptions.h"

#include <cstdlib>

#include "platform/os/Os.Exception.h"

TProgramOptions ParseProgramOptions(const std::vector<std::string>& AArgs) {
    TProgramOptions options;
    for (const auto& arg : AArgs) {
        if (arg == "--headless")
            options.Headless = true;
        else if (arg == "--help" || arg == "-h")
            options.Help = true;
        else
            throw Exception("Unknown argument: " + arg);
    }
    return options;
}

std::string ProgramUsage() {
    return "Usage: brenmoorDataServer [--headless] [--help]\n"
           "\n"
           "Starts the authentication, API and web-app servers one second after start-up.\n"
           "\n"
           "  --headless  run without a window; the log goes to standard output. Also the mode\n"
           "              when no display is available. SIGINT or SIGTERM stops the servers.\n"
           "  --help, -h  print this text and exit\n"
           "\n"
           "The settings file is the executable's path with the extension .ini; the server\n"
           "configuration is serverconfig.json in the current folder if present, else the\n"
           "executable's path with the extension .json; logs are written to the folder logs\n"
           "beside the executable.\n";
}

bool DisplayAvailable(const char* ADisplay, const char* AWaylandDisplay, const char* AQpaPlatform) {
    auto set = [](const char* value) { return value && *value; };
    return set(ADisplay) || set(AWaylandDisplay) || set(AQpaPlatform);
}

bool DisplayAvailable() {
    return DisplayAvailable(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                            std::getenv("QT_QPA_PLATFORM"));
}
