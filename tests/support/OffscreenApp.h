#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>

// Fontconfig, which Qt uses to find fonts, keeps a few blocks until the process ends; the leak checker
// of sanitizer builds would report them as ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the sanitizer runtime looks for
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

// The process's application object for window tests, drawing on Qt's offscreen platform. Created on
// first use and kept for the life of the test process.
inline QApplication& OffscreenApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "window-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until done() holds or timeoutMs have passed; returns done().
template <class Pred> bool ProcessEventsUntil(Pred done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// Runs the event loop for about ms milliseconds.
inline void ProcessEventsFor(int ms) {
    ProcessEventsUntil([] { return false; }, ms);
}
