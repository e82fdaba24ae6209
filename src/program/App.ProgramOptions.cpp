/*
 * Turns the command line into TProgramOptions and supplies the texts and the display test that the
 * program entry needs. Parsing only records what was asked for and throws on the first argument it
 * cannot use; acting on the options, and choosing between them when several are given, is left to
 * the caller. VersionText builds on BuildTimeText, and both describe the running executable unless
 * given another path. The display test looks at environment variables alone and opens nothing.
 */
#include "program/App.ProgramOptions.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/os/Os.Paths.h"
#include "program/exeinfo.h"

#include "platform/os/Os.Exception.h"

namespace {
// The path of an option given as "--name PATH" or "--name=PATH"; raises when it is missing.
std::string PathArgument(const std::vector<std::string>& args, size_t& i, const std::string& name,
                         const std::string& what) {
    // A reference to the option itself: it stays on that element when i moves on to the value
    // below.
    const std::string& arg = args[i];
    // In the two-argument form, advancing i makes the caller's loop skip the value. In the other
    // form the text after "=" is taken: for "--config=/a.json" the name has 8 characters, so
    // substr(9) gives "/a.json". Callers must pass an argument that equals name or starts with
    // name and "=", or the cut would fall in the wrong place.
    std::string path = arg == name ? (i + 1 < args.size() ? args[++i] : "") : arg.substr(name.size() + 1);
    // Catches "--config" as the last argument, "--config=" with nothing after it, and an empty
    // argument as the value.
    if (path.empty()) throw Exception(name + " needs " + what);
    return path;
}
} // namespace

// Flags may come in any order and may be repeated; for a repeated path option the last value wins.
// Combinations are not refused: the program entry tests Help, Version, InitConfig and CheckConfig
// in that order, so "--check-config --help" prints the usage.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
    TProgramOptions options;
    // PathArgument takes i by reference and may advance it, so the index has to stay a plain
    // counter here.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
            options.ConfigFile = PathArgument(args, i, "--config", "the configuration file's path");
        else if (arg == "--state-dir" || arg.starts_with("--state-dir="))
            options.StateDir = PathArgument(args, i, "--state-dir", "the state folder's path");
        else
            throw Exception("Unknown argument: " + arg);
    }
    return options;
}

// The entry prints this to standard output for --help and to standard error after a bad command
// line. The text is not derived from the parser, so an option changed in ParseProgramOptions has
// to be changed here by hand.
std::string ProgramUsage() {
    // Also the source of the manual page (help2man at build time, cmake/ManualPage.cmake): "Usage:"
    // and "  or:" make its synopsis, "Options:" and "Files:" its sections of those names, and each
    // other "Heading:" line a section of its own.
    return "Usage: brenmoorDataServer [--headless] [--state-dir DIR] [--config FILE]\n"
           "  or:  brenmoorDataServer --init-config | --check-config [--state-dir DIR] [--config FILE]\n"
           "  or:  brenmoorDataServer --version | --help\n"
           "  or:  brenmoorDataServer user [--settings FILE] [--state-dir DIR] ACTION ...\n"
           "  or:  brenmoorDataServer keys [--settings FILE] [--state-dir DIR] ACTION\n"
           "\n"
           "Starts the authentication, API and web-app servers one second after start-up.\n"
           "\n"
           "Options:\n"
           "  --headless       run without a window; the log goes to standard output. Also the mode\n"
           "                   when no display is available. SIGINT or SIGTERM stops the servers,\n"
           "                   SIGHUP reopens the log files.\n"
           "  --state-dir DIR  keep the settings file, the configuration and logs in DIR, and take\n"
           "                   relative paths of the configuration from there (default: the\n"
           "                   STATE_DIRECTORY that systemd sets, else beside the executable)\n"
           "  --config FILE    use FILE as the server configuration\n"
           "  --init-config    write a first configuration (the defaults and a random token secret,\n"
           "                   owner-only) where a start reads it, and an example settings file\n"
           "                   (every key commented out at its default) when there is none; with\n"
           "                   [Security] TokenAlgorithm EdDSA or ES256, also a first signing key\n"
           "                   when the key folder holds none. An existing file is kept\n"
           "  --check-config   check the settings and the configuration as a start would read them\n"
           "                   (secret, url, web-app folder, port, database), one line per check,\n"
           "                   and warn of unknown, repeated and malformed lines of the settings\n"
           "                   file; starts no server and writes no file\n"
           "  --version        print the version, the build time and the operating system\n"
           "  --help, -h       print this text and exit\n"
           "\n"
           "Commands:\n"
           "The commands read the settings file: the server's own (in the state folder of --state-dir;\n"
           "without one and none beside the program, /var/lib/brenmoorDataServer's when it has one), or\n"
           "the one --settings names; the\n"
           "user commands its [Database] section. brenmoorDataServer user --help tells more.\n"
           "  user add NAME [PASSWORD|-] [--legacy]\n"
           "                   add a user; without PASSWORD, or with -, the password is the first\n"
           "                   line of standard input\n"
           "  user password NAME [PASSWORD|-] [--legacy]\n"
           "                   give a user a new password, taking back its tokens\n"
           "  user disable NAME | enable NAME | delete NAME\n"
           "                   refuse, allow again or remove a user's logins, taking back its tokens\n"
           "  user list        the users: id, name, enabled or disabled, and the password's form\n"
           "                   (argon2id, legacy, or unusable: a value no login can match)\n"
           "  user upgrade-hashes [--batch N]\n"
           "                   turn every legacy row into an Argon2id record\n"
           "  user sessions NAME | signout NAME [--session ID]\n"
           "                   list a user's sessions, or end one or all of them\n"
           "  keys new | rotate | list | prune\n"
           "                   the token signing keys of [Security] TokenAlgorithm EdDSA or ES256:\n"
           "                   a key that signs at once, a next key published ahead, the keys and\n"
           "                   their states, the retired ones removed (brenmoorDataServer keys\n"
           "                   --help tells more)\n"
           "\n"
           "Exit status:\n"
           "0 clean stop, or a check that passed; 1 start-up failure, or a check that failed;\n"
           "2 bad command line; 3 (user commands) the user exists already (add) or does not exist.\n"
           "\n"
           "Files:\n"
           "Without a state folder, the settings file is the executable's path with the extension\n"
           ".ini; the server configuration is the --config file if given, else serverconfig.json in\n"
           "the current folder if present, else the executable's path with the extension .json; logs\n"
           "are written to the folder logs beside the executable. With a state folder (STATE), the\n"
           "settings file, the configuration (unless --config names one) and logs are there.\n"
           "  STATE/brenmoorDataServer.ini   the settings file (--init-config writes an example)\n"
           "  STATE/brenmoorDataServer.json  the server configuration: url, token secrets, web-app\n"
           "                                 folder\n"
           "  STATE/logs/                    the log files, one per run, and the access log\n"
           "  /var/lib/brenmoorDataServer    STATE of the packaged service\n";
}

// Gives three lines: the version, the build time and the operating system. A version or time that
// cannot be read is replaced by a phrase, so the number of lines stays the same.
std::string VersionText(const std::string& executable) {
    // Resolved once, so that the version and the build time come from the same file.
    const std::string path = executable.empty() ? GetExecutablePath() : executable;
    TExeInfo info;
    std::string text = "brenmoorDataServer ";
    // GetVersionInfoOfApp has to run first, since it loads into info what FileVersion then
    // returns; the condition of the ?: guarantees that order.
    text += info.GetVersionInfoOfApp(path) ? info.FileVersion() : std::string("(no version information)");
    text += "\n";
    const std::string built = BuildTimeText("%Y-%m-%d %H:%M:%S UTC", path);
    text += built.empty() ? "build time unknown\n" : "built " + built + "\n";
    text += info.OSName() + "\n";
    return text;
}

// Formats the link time of an executable with a strftime format, in UTC. An empty result means
// that the time could not be read or that the text did not fit.
std::string BuildTimeText(const char* format, const std::string& executable) {
    try {
        const double days = TExeInfo::LinkerDateTimeOf(executable.empty() ? GetExecutablePath() : executable);
        // The link time is a count of days with the time of day as the fraction, and 25569 is the
        // count at 1970-01-01. For 25570.5 the difference of 1.5 days gives 129600 seconds, which
        // is 1970-01-02 12:00. Rounding matters because most times of day have no exact binary
        // fraction, and cutting off could lose a second.
        const auto seconds = static_cast<time_t>(std::llround((days - 25569.0) * 86400.0));
        std::tm utc{};
        // Fills the local struct instead of the static buffer that gmtime shares between callers,
        // and applies no time zone, which the "UTC" written into VersionText's format relies on.
        gmtime_r(&seconds, &utc);
        char stamp[64];
        // strftime returns 0 when the text and its terminator exceed the 64 bytes, and stamp then
        // holds nothing usable, so "" is returned. VersionText's format needs 23 characters; a
        // longer format may need a larger buffer.
        return std::strftime(stamp, sizeof stamp, format, &utc) ? stamp : "";
    } catch (const std::exception&) {
        // A failed read ends here as "", which VersionText shows as "build time unknown".
        return "";
    }
}

// One variable with a value is enough. The values are not tried out, so a stale DISPLAY still
// gives true; the entry therefore asks WindowSystemAvailable before it opens the window. Taking
// the values as parameters lets a caller test them without touching the environment.
bool DisplayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform) {
    // Unset (null) and set but empty count alike as no display; the null test has to come first,
    // as *value reads through the pointer.
    auto set = [](const char* value) { return value && *value; };
    return set(display) || set(waylandDisplay) || set(qpaPlatform);
}

// getenv returns null for an unset variable, which the other overload accepts. QT_QPA_PLATFORM
// counts as well, because it can name a Qt platform such as offscreen that needs neither X11 nor
// Wayland.
bool DisplayAvailable() {
    return DisplayAvailable(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                            std::getenv("QT_QPA_PLATFORM"));
}
