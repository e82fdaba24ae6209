#include "app/App.Headless.h"

#include <QCoreApplication>
#include <QTimer>

#include <iostream>

#include "app/Log.Appenders.h"
#include "app/App.ShutdownSignals.h"
#include "app/App.Startup.h"
#include "app/exeinfo.h"
#include "common/Common.Ini.h"
#include "common/Common.Logging.h"

int RunHeadless(int& argc, char** argv) {
    QCoreApplication app(argc, argv);
    TExeInfo exeInfoVersion;

    LoadIniEntries();
    Logger().AddAppender(std::make_shared<TConsoleLogAppender>(IniEntries->consoleLogLevel()));
    Logger().AddAppender(std::make_shared<TFileLogAppender>(IniEntries->fileLogLevel(), "brenmoorServer"));

    int status = 0;
    QTimer::singleShot(1000, &app, [&] {
        try {
            RunStartup(exeInfoVersion.FileVersion());
        } catch (const std::exception& e) {
            // What the window shows in its error box: a service that cannot start says so and ends.
            std::cerr << "brenmoorDataServer: " << e.what() << std::endl;
            status = 1;
            app.quit();
        }
    });
    TShutdownSignals shutdownSignals([&app] { app.quit(); });
    app.exec();

    FreeServerModules();
    IniEntries.reset();
    return status;
}
