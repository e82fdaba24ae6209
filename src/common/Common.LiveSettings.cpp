/*
 * Keeps one parsed snapshot of the settings file and hands it out by shared pointer. A call drains
 * the pending inotify events on its own thread, rebuilds the snapshot if one of them concerns the
 * file, and takes the lock only when the generation differs from the one its thread last saw. The
 * object form at the end goes through the same function, so both ways share one snapshot.
 */
#include "common/Common.LiveSettings.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "common/Common.Ini.h"

namespace {

class TSettingsWatch {
public:
    TSettingsWatch() : FPath(GetIniFileName()) {
        const size_t slash = FPath.rfind('/');
        // "/etc/app.ini" gives "/etc", "/app.ini" gives "/" because a slash at 0 still takes one
        // character, and a bare "app.ini" gives ".".
        const std::string folder = slash == std::string::npos ? "." : FPath.substr(0, slash ? slash : 1);
        FName = slash == std::string::npos ? FPath : FPath.substr(slash + 1);
        FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd >= 0 &&
            ::inotify_add_watch(FFd, folder.c_str(),
                                IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
            ::close(FFd);
            FFd = -1;
        }
        FBlind.store(FFd < 0);
        // Reads only after the watch is in place, so an edit made during this read leaves an event
        // for the next call.
        Reload();
    }

    std::shared_ptr<const TLiveSettingValues> Current() {
        if (Changed()) Reload();
        // The constructor's Reload raises the generation to 1, so 0 differs on a thread's first
        // call and values is filled before it is returned.
        thread_local uint64_t seen = 0;
        thread_local std::shared_ptr<const TLiveSettingValues> values;
        // The generation changes only after the new snapshot is in place.
        if (const uint64_t generation = FGeneration.load(std::memory_order_acquire); generation != seen) {
            std::lock_guard lock(FLock);
            values = FValues;
            // Reload raises the generation under the same lock, so this number belongs to the
            // snapshot just copied.
            seen = FGeneration.load(std::memory_order_relaxed);
        }
        return values;
    }

private:
    // Takes the pending events without waiting: true when one concerns the file, or when nothing
    // can be learnt any more (then every call reads the file).
    bool Changed() {
        if (FBlind.load(std::memory_order_relaxed)) return true;
        alignas(inotify_event) char buffer[4096];
        bool changed = false;
        for (;;) {
            const ssize_t got = ::read(FFd, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                return changed;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // After an overflow the watch still works, so one reload is enough; losing the
                // folder sets FBlind for good.
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
                    // The folder went away or events were lost.
                    if (!(event->mask & IN_Q_OVERFLOW)) FBlind.store(true, std::memory_order_relaxed);
                    changed = true;
                } else if (event->len > 0 && std::strcmp(event->name, FName.c_str()) == 0) {
                    changed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void Reload() {
        auto values = std::make_shared<TLiveSettingValues>();
        values->WebClientVersion = TIniFile(FPath).ReadString("Settings", "webClientVersion", "");
        // The file is read before the lock is taken, so threads copying the snapshot don't wait
        // for the disk.
        std::lock_guard lock(FLock);
        FValues = std::move(values);
        FGeneration.fetch_add(1, std::memory_order_release);
    }

    std::string FPath;
    std::string FName;
    int FFd = -1;
    std::atomic<bool> FBlind{false};
    std::mutex FLock;
    std::shared_ptr<const TLiveSettingValues> FValues;
    std::atomic<uint64_t> FGeneration{0};
};

} // namespace

std::shared_ptr<const TLiveSettingValues> LiveSettings() {
    // Never destroyed: calls may still come from threads that end after the program's statics.
    static TSettingsWatch* watch = new TSettingsWatch;
    return watch->Current();
}

namespace {

class TSettingsFileLiveSettings : public ILiveSettings {
public:
    // The temporary pointer keeps the snapshot alive until the string is copied.
    std::string WebClientVersion() const override { return LiveSettings()->WebClientVersion; }
};

} // namespace

std::shared_ptr<const ILiveSettings> SettingsFileLiveSettings() {
    static const auto reader = std::make_shared<const TSettingsFileLiveSettings>();
    return reader;
}
