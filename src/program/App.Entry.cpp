// Program entry of brenmoorDataServer: the desktop window, or the headless service when asked for or
// when no display is available.
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/Common.Config.h"
#include "common/Common.Ini.h"
#include "common/Common.Logging.h"
#include "common/Common.StateFolder.h"
#include "program/App.ConfigCheck.h"
#include "program/App.Headless.h"
#include "program/App.InitConfig.h"
#include "program/App.KeysCommand.h"
#include "program/App.ProgramOptions.h"
#include "program/App.ShutdownSignals.h"
#include "program/App.TlsCommand.h"
#include "program/App.UserCommand.h"
#include "program/Log.CrashFlush.h"
#include "program/Main.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits it.
    BlockShutdownSignals();
    // The log lines still queued go out however the program ends: at a crash signal or abort from
    // the handler, otherwise on the way out of here (a clean stop, a failed start, a bad command).
    InstallCrashLogFlush();
    struct TFlushLogs {
        ~TFlushLogs() { Logger().Flush(); }
    } flushLogs;
    // The user command reads the settings and the database only; no server, no window.
    if (argc >= 2 && std::string(argv[1]) == "user")
        return RunUserCommand(std::vector<std::string>(argv + 2, argv + argc), {std::cin, STDIN_FILENO},
                              std::cout, std::cerr);
    if (argc >= 2 && std::string(argv[1]) == "tls")
        return RunTlsCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);

    // The keys command reads the settings and the key folder only.
    if (argc >= 2 && std::string(argv[1]) == "keys")
        return RunKeysCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);

    TProgramOptions options;
    try {
        options = ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "brenmoorDataServer: " << e.what() << "\n\n" << ProgramUsage();
        return EXIT_BAD_COMMAND_LINE;
    }
    if (options.Help) {
        std::cout << ProgramUsage();
        return EXIT_CLEAN_STOP;
    }
    if (options.Version) {
        std::cout << VersionText();
        return EXIT_CLEAN_STOP;
    }
    try {
        // A check looks at the installed service's state too, as the user and keys commands do.
        if (options.CheckConfig)
            UseCommandStateFolder(options.StateDir);
        else
            UseStateFolder(options.StateDir);
    } catch (const std::exception& e) {
        std::cerr << "brenmoorDataServer: " << e.what() << "\n";
        return EXIT_BAD_COMMAND_LINE;
    }
    // Named in messages and the log as a whole path, whatever the working folder was.
    SetConfigFileName(options.ConfigFile.empty() ? ""
                                                 : std::filesystem::absolute(options.ConfigFile).string());
    if (options.InitConfig) {
        std::string report;
        const int status = RunInitConfig(report);
        std::cout << report << std::flush;
        return status;
    }
    if (options.CheckConfig) {
        std::string report;
        const int status = RunConfigCheck(report);
        std::cout << report << std::flush;
        return status;
    }

    try {
        RemoveLeftoverSettingsFiles();
        if (options.Headless || !DisplayAvailable()) return RunHeadless(argc, argv);
        if (!WindowSystemAvailable(argc, argv)) {
            std::cerr << "brenmoorDataServer: the display cannot be opened; running without a window"
                      << std::endl;
            return RunHeadless(argc, argv);
        }
        return RunMainWindow(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "brenmoorDataServer: " << e.what() << std::endl;
        return EXIT_STARTUP_FAILURE;
    }
}
