/*
 * Turns signals into callbacks run by the Qt event loop. Blocking and reading share one signal
 * set, and the blocking must come first: a signal that is not blocked takes its default action,
 * ending the process, instead of waiting in the descriptor.
 */
#include "program/App.ShutdownSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/os/Os.Exception.h"

namespace {
sigset_t ShutdownSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
} // namespace

void BlockShutdownSignals() {
    sigset_t set = ShutdownSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader of standard output that goes away (a closed pipe) must not end the server; the
    // failed write is reported to the writer instead.
    std::signal(SIGPIPE, SIG_IGN);
}

TShutdownSignals::TShutdownSignals(std::function<void()> onSignal, std::function<void()> onHangup)
    : FOnSignal(std::move(onSignal)), FOnHangup(std::move(onHangup)) {
    sigset_t set = ShutdownSignalSet();
    // Non-blocking, so the read loop below ends once the descriptor is drained instead of stalling
    // the UI thread.
    FFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FFd < 0) throw Exception("Unable to watch for shutdown signals: " + ErrorText(errno));
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        signalfd_siginfo info;
        bool shutdown = false, hangup = false;
        // Collects all pending signals before acting: SIGINT and SIGTERM together give one
        // FOnSignal call.
        while (read(FFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            (info.ssi_signo == SIGHUP ? hangup : shutdown) = true;
        // The hangup goes first, so a log reopened by it is in place before the shutdown begins.
        if (hangup && FOnHangup) FOnHangup();
        if (shutdown && FOnSignal) FOnSignal();
    });
}

TShutdownSignals::~TShutdownSignals() {
    // The notifier must go before the descriptor closes, or it would watch a closed number.
    FNotifier.reset();
    if (FFd >= 0) close(FFd);
}
