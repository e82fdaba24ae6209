/*
 * Holds the certificate pair for new connections and replaces it while the server runs. Reload
 * builds a complete new context and swaps the shared pointer only if that worked, so the context a
 * connection already holds stays valid until it lets go. Watch starts a thread that sleeps on the
 * file events and on a stop descriptor; the destructor signals that descriptor and joins the
 * thread.
 */
#include "platform/http/Http.TlsCertificates.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A change is taken up once the folders have been quiet for this long.
constexpr int SETTLE_MS = 300;

// "/tls/a.pem" gives "/tls", "/a.pem" gives "/" and "a.pem" gives ".".
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// FCurrent loads from the members, as the parameters have been moved from; this needs the two
// names declared before it.
THttpTlsCertificates::THttpTlsCertificates(std::string certificateFile, std::string keyFile)
    : FCertificateFile(std::move(certificateFile)), FKeyFile(std::move(keyFile)),
      FCurrent(std::make_shared<const THttpTlsContext>(FCertificateFile, FKeyFile)) {}

THttpTlsCertificates::~THttpTlsCertificates() {
    if (FWatcher.joinable()) {
        const uint64_t one = 1;
        (void)::write(FStopFd, &one, sizeof one);
        // The thread polls FStopFd, so it must end before the close below.
        FWatcher.join();
    }
    if (FStopFd >= 0) ::close(FStopFd);
}

std::shared_ptr<const THttpTlsContext> THttpTlsCertificates::Current() const {
    std::lock_guard guard(FLock);
    return FCurrent;
}

std::string THttpTlsCertificates::Reload() {
    // Held for the whole load, so reloads from two threads finish in turn; FLock covers the swap
    // alone, and Current does not wait for the files.
    std::lock_guard reloading(FReloadLock);
    std::shared_ptr<const THttpTlsContext> loaded;
    try {
        loaded = std::make_shared<const THttpTlsContext>(FCertificateFile, FKeyFile);
    } catch (const ETlsPairError& e) {
        FFailures.fetch_add(1, std::memory_order_relaxed);
        return (e.File() == ETlsPairError::TFile::Certificate ? FCertificateFile : FKeyFile) + " " + e.what();
    }
    std::lock_guard guard(FLock);
    FCurrent = std::move(loaded);
    return "";
}

bool THttpTlsCertificates::Watch(TReport report, std::string& problem) {
    if (FWatcher.joinable()) return true;
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) {
        problem = ErrorText(errno);
        return false;
    }
    // Folders, not files: a file renamed into place is a new one, which a watch on the old file
    // would miss.
    for (const auto& folder : std::set<std::string>{FolderOf(FCertificateFile), FolderOf(FKeyFile)})
        if (::inotify_add_watch(inotify, folder.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
            problem = folder + ": " + ErrorText(errno);
            ::close(inotify);
            return false;
        }
    FStopFd = ::eventfd(0, EFD_CLOEXEC);
    if (FStopFd < 0) {
        problem = ErrorText(errno);
        ::close(inotify);
        return false;
    }
    FWatcher = std::thread([this, inotify, report = std::move(report)] { WatchLoop(inotify, report); });
    return true;
}

void THttpTlsCertificates::WatchLoop(int inotify, const TReport& report) {
    const std::set<std::string> names{NameOf(FCertificateFile), NameOf(FKeyFile)};
    bool changed = false;
    for (;;) {
        pollfd fds[2] = {{inotify, POLLIN, 0}, {FStopFd, POLLIN, 0}};
        // A change waits until the folders have been quiet for a moment.
        const int ready = ::poll(fds, 2, changed ? SETTLE_MS : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) break;
        // With the certificate written at 0 ms and the key at 200, the second event restarts the
        // wait and one reload comes at about 500.
        if (ready == 0) {
            changed = false;
            const std::string problem = Reload();
            report(problem, *Current());
            continue;
        }
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = ::read(inotify, events, sizeof events);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // A length of 0 marks an event on the folder itself, with no name to compare.
                if (event->len && names.count(event->name)) changed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    ::close(inotify);
}
