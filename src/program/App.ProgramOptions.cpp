#include "program/App.ProgramOptions.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/os/Os.Paths.h"
#include "program/exeinfo.h"

#include "platform/os/Os.Exception.h"

namespace {
// The path of an option given as "--name PATH" or "--name=PATH"; raises when it is missing.
std::string PathArgument(const std::vector<std::string>& AArgs, size_t& i, const std::string& name,
                         const std::string& what) {
    const std::string& arg = AArgs[i];
    std::string path = arg == name ? (i + 1 < AArgs.size() ? AArgs[++i] : "") : arg.substr(name.size() + 1);
    if (path.empty()) throw Exception(name + " needs " + what);
    return path;
}
} // namespace

TProgramOptions ParseProgramOptions(const std::vector<std::string>& AArgs) {
    TProgramOptions options;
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
        else if (arg == "--init-config")
            options.InitConfig = true;
        else if (arg == "--config" || arg.starts_with("--config="))
            options.ConfigFile = PathArgument(AArgs, i, "--config", "the configuration file's path");
        else if (arg == "--state-dir" || arg.starts_with("--state-dir="))
            options.StateDir = PathArgument(AArgs, i, "--state-dir", "the state folder's path");
        else
            throw Exception("Unknown argument: " + arg);
    }
    return options;
}

std::string ProgramUsage() {
    return "Usage: brenmoorDataServer [--headless] [--state-dir DIR] [--config FILE] [--init-config]\n"
           "                          [--check-config] [--version] [--help]\n"
           "       brenmoorDataServer user ... (manages the users; brenmoorDataServer user --help)\n"
           "       brenmoorDataServer keys ... (manages the token signing keys; brenmoorDataServer keys "
           "--help)\n"
           "\n"
           "Starts the authentication, API and web-app servers one second after start-up.\n"
           "\n"
           "  --headless       run without a window; the log goes to standard output. Also the mode\n"
           "                   when no display is available. SIGINT or SIGTERM stops the servers,\n"
           "                   SIGHUP reopens the log file.\n"
           "  --state-dir DIR  keep the settings file, the configuration and logs in DIR, and take\n"
           "                   relative paths of the configuration from there (default: the\n"
           "                   STATE_DIRECTORY that systemd sets, else beside the executable)\n"
           "  --config FILE    use FILE as the server configuration\n"
           "  --init-config    write a first configuration (the defaults and a random token secret,\n"
           "                   owner-only) where a start reads it; an existing file is kept. With\n"
           "                   [Security] TokenAlgorithm EdDSA or ES256, also a first signing key\n"
           "                   when the key folder holds none\n"
           "  --check-config   check the settings and the configuration as a start would read them\n"
           "                   (secret, url, web-app folder, port, database), one line per check;\n"
           "                   starts no server and writes no file\n"
           "  --version        print the version, the build time and the operating system\n"
           "  --help, -h       print this text and exit\n"
           "\n"
           "Without a state folder, the settings file is the executable's path with the extension\n"
           ".ini; the server configuration is the --config file if given, else serverconfig.json in\n"
           "the current folder if present, else the executable's path with the extension .json;\n"
           "logs are written to the folder logs beside the executable. With a state folder, the\n"
           "settings file, the configuration (unless --config names one) and logs are there.\n"
           "\n"
           "Exit status: 0 clean stop (or a check that passed), 1 start-up failure (or a check\n"
           "that failed), 2 bad command line.\n";
}

std::string VersionText(const std::string& AExecutable) {
    const std::string path = AExecutable.empty() ? GetExecutablePath() : AExecutable;
    TExeInfo info;
    std::string text = "brenmoorDataServer ";
    text += info.GetVersionInfoOfApp(path) ? info.FileVersion() : std::string("(no version information)");
    text += "\n";
    const std::string built = BuildTimeText("%Y-%m-%d %H:%M:%S UTC", path);
    text += built.empty() ? "build time unknown\n" : "built " + built + "\n";
    text += info.OSName() + "\n";
    return text;
}

std::string BuildTimeText(const char* AFormat, const std::string& AExecutable) {
    try {
        const double days =
            TExeInfo::LinkerDateTimeOf(AExecutable.empty() ? GetExecutablePath() : AExecutable);
        const auto seconds = static_cast<time_t>(std::llround((days - 25569.0) * 86400.0));
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char stamp[64];
        return std::strftime(stamp, sizeof stamp, AFormat, &utc) ? stamp : "";
    } catch (const std::exception&) {
        return "";
    }
}

bool DisplayAvailable(const char* ADisplay, const char* AWaylandDisplay, const char* AQpaPlatform) {
    auto set = [](const char* value) { return value && *value; };
    return set(ADisplay) || set(AWaylandDisplay) || set(AQpaPlatform);
}

bool DisplayAvailable() {
    return DisplayAvailable(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                            std::getenv("QT_QPA_PLATFORM"));
}
