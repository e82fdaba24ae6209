#include "app/App.ProgramOptions.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "app/exeinfo.h"
#include "platform/os/Os.Paths.h"

#include "platform/os/Os.Exception.h"

TProgramOptions ParseProgramOptions(const std::vector<std::string>& AArgs) {
    TProgramOptions options;
    // An index rather than a range loop, because --config may consume the following argument too.
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& arg = AArgs[i];
        if (arg == "--headless")
            options.Headless = true;
        else if (arg == "--help" || arg == "-h")
            options.Help = true;
        else if (arg == "--version")
            options.Version = true;
        else if (arg == "--check-config")
            options.CheckConfig = true;
        else if (arg == "--config" || arg.starts_with("--config=")) {
            // Accepts "--config a.json" and "--config=a.json"; "--config=" is nine characters
            // long, hence substr(9). A --config at the end of the line and a bare "--config=" both
            // give an empty name, refused below. If the option is repeated, the last file wins.
            std::string file = arg == "--config" ? (i + 1 < AArgs.size() ? AArgs[++i] : "") : arg.substr(9);
            if (file.empty()) throw Exception("--config needs the configuration file's path");
            options.ConfigFile = std::move(file);
        } else
            throw Exception("Unknown argument: " + arg);
    }
    return options;
}

std::string ProgramUsage() {
    return "Usage: brenmoorDataServer [--headless] [--config FILE] [--check-config] [--version] [--help]\n"
           "       brenmoorDataServer user ... (manages the users; brenmoorDataServer user --help)\n"
           "\n"
           "Starts the authentication, API and web-app servers one second after start-up.\n"
           "\n"
           "  --headless       run without a window; the log goes to standard output. Also the mode\n"
           "                   when no display is available. SIGINT or SIGTERM stops the servers,\n"
           "                   SIGHUP reopens the log file.\n"
           "  --config FILE    use FILE as the server configuration\n"
           "  --check-config   check the settings and the configuration as a start would read them\n"
           "                   (secret, url, web-app folder, port, database), one line per check;\n"
           "                   starts no server and writes no file\n"
           "  --version        print the version, the build time and the operating system\n"
           "  --help, -h       print this text and exit\n"
           "\n"
           "The settings file is the executable's path with the extension .ini; the server\n"
           "configuration is the --config file if given, else serverconfig.json in the current\n"
           "folder if present, else the executable's path with the extension .json; logs are\n"
           "written to the folder logs beside the executable.\n"
           "\n"
           "Exit status: 0 clean stop (or a check that passed), 1 start-up failure (or a check\n"
           "that failed), 2 bad command line.\n";
}

std::string VersionText(const std::string& AExecutable) {
    const std::string path = AExecutable.empty() ? GetExecutablePath() : AExecutable;
    TExeInfo info;
    std::string text = "brenmoorDataServer ";
    // FileVersion is asked only after the version section was read successfully; otherwise a
    // placeholder keeps the line complete.
    text += info.GetVersionInfoOfApp(path) ? info.FileVersion() : std::string("(no version information)");
    text += "\n";
    try {
        const double days = TExeInfo::LinkerDateTimeOf(path);
        // Converts a day count with a fraction to Unix seconds; day 25569 maps to 1970-01-01. For
        // example, 25570.5 gives 1.5 * 86400 = 129600, printed as 1970-01-02 12:00:00 UTC.
        // Rounding keeps a floating-point error from losing a second.
        const auto seconds = static_cast<time_t>(std::llround((days - 25569.0) * 86400.0));
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
        text += std::string("built ") + stamp + "\n";
    } catch (const std::exception&) {
        // An unreadable build time costs only this line; the operating system still follows.
        text += "build time unknown\n";
    }
    text += info.OSName() + "\n";
    return text;
}

bool DisplayAvailable(const char* ADisplay, const char* AWaylandDisplay, const char* AQpaPlatform) {
    // A variable that is set but empty counts as unset, as does the null that getenv returns for a
    // missing one.
    auto set = [](const char* value) { return value && *value; };
    return set(ADisplay) || set(AWaylandDisplay) || set(AQpaPlatform);
}

bool DisplayAvailable() {
    return DisplayAvailable(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                            std::getenv("QT_QPA_PLATFORM"));
}
