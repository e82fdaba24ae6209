// Program entry of brenmoorDataServer: the desktop window, or the headless service when asked for or
// when no display is available.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/App.Headless.h"
#include "app/Main.h"
#include "app/App.ProgramOptions.h"
#include "app/App.ShutdownSignals.h"
#include "common/Common.Ini.h"
#include "services/Api.ServiceImpl.h"
#include "services/Auth.ServiceImpl.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits it.
    BlockShutdownSignals();
    // The service contracts are known before any server module can start.
    RegisterAuthService();
    RegisterApiService();

    TProgramOptions options;
    try {
        options = ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "brenmoorDataServer: " << e.what() << "\n\n" << ProgramUsage();
        return 2;
    }
    if (options.Help) {
        std::cout << ProgramUsage();
        return 0;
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
        return 1;
    }
}
