#include "program/App.Headless.h"

#include <QCoreApplication>
#include <QTimer>

#include <systemd/sd-daemon.h>

#include <iostream>
#include <sstream>

#include "common/Common.Logging.h"
#include "platform/http/Http.Runtime.h"
#include "program/App.Settings.h"
#include "program/App.ShutdownSignals.h"
#include "program/App.Startup.h"
#include "program/App.Watchdog.h"
#include "program/Log.Appenders.h"
#include "program/exeinfo.h"

int RunHeadless(int& argc, char** argv) {
    QCoreApplication app(argc, argv);
    TExeInfo exeInfoVersion;

    LoadIniEntries();
    Logger().AddAppender(std::make_shared<TConsoleLogAppender>(gIniEntries->consoleLogLevel()));
    Logger().AddAppender(MakeSettingsFileLogAppender(*gIniEntries));

    int status = EXIT_CLEAN_STOP;
    std::unique_ptr<TWatchdog> watchdog;
    QTimer::singleShot(1000, &app, [&] {
        try {
            RunHeadlessStartup(exeInfoVersion.FileVersion());
            // The service manager learns that every server listens (no-op outside a notify unit),
            // and from now on that the I/O threads still answer, when it keeps a watchdog.
            sd_notify(0, "READY=1\nSTATUS=Serving");
            watchdog = TWatchdog::StartIfAsked(THttpRuntime::Instance());
        } catch (const std::exception& e) {
            // What the window shows in its error box, and a server that cannot start: a service says
            // so, stops what did start and ends.
            std::istringstream lines(e.what());
            for (std::string line; std::getline(lines, line);)
                std::cerr << "brenmoorDataServer: " << line << "\n";
            std::cerr.flush();
            sd_notify(0, "STOPPING=1\nSTATUS=Start-up failed");
            StopServers();
            status = EXIT_STARTUP_FAILURE;
            app.quit();
        }
    });
    TShutdownSignals shutdownSignals(
        [&app] {
            sd_notify(0, "STOPPING=1");
            app.quit();
        },
        [] {
            ReopenLogFiles();
            ReloadTokenSecrets();
            ReloadTlsCertificates();
        });
    app.exec();

    StopServers();
    watchdog.reset();
    gIniEntries.reset();
    return status;
}
