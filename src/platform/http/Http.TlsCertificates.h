#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http/Http.TlsContext.h"

// The certificate pair in force for the https ports, renewed without a restart: Reload loads the
// files again (on SIGHUP, and when they change on disk if Watch runs). New connections take the
// pair in force when they start; those already open keep the one they began with. A pair that
// fails to load leaves the one in force and counts as a failure.
class THttpTlsCertificates {
public:
    // Loads the pair; raises ETlsPairError.
    THttpTlsCertificates(std::string certificateFile, std::string keyFile);
    ~THttpTlsCertificates();
    THttpTlsCertificates(const THttpTlsCertificates&) = delete;
    THttpTlsCertificates& operator=(const THttpTlsCertificates&) = delete;

    std::shared_ptr<const THttpTlsContext> Current() const;
    const std::string& CertificateFile() const { return FCertificateFile; }
    const std::string& KeyFile() const { return FKeyFile; }
    // Loads the files again: "" when the new pair is in force, else why the old one stays.
    std::string Reload();
    // The reloads that failed since the start.
    uint64_t ReloadFailures() const { return FFailures.load(std::memory_order_relaxed); }

    // What a reload reports: "" and the pair now in force, or the failure and the pair kept.
    using TReport = std::function<void(const std::string& problem, const THttpTlsContext& inForce)>;
    // Watches the folders of both files (inotify) from a thread of its own and reloads once a change
    // has settled (a renewal writes the certificate and the key one after the other); each reload
    // is reported. False, with why in problem, when the folders cannot be watched.
    bool Watch(TReport report, std::string& problem);

private:
    void WatchLoop(int inotify, const TReport& report);

    const std::string FCertificateFile, FKeyFile;
    mutable std::mutex FLock;
    std::shared_ptr<const THttpTlsContext> FCurrent;
    std::mutex FReloadLock;
    std::atomic<uint64_t> FFailures{0};
    int FStopFd = -1;
    std::thread FWatcher;
};
