#include "platform/http/Http.FileCache.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/http/Http.CompressMiddleware.h"
#include "platform/http/Http.ConditionalRequest.h"
#include "platform/http/Http.Date.h"
#include "platform/http/Http.MediaTypes.h"
#include "platform/http/Http.WebFolder.h"
#include "platform/os/Os.Paths.h"

namespace {

// What changes a name in a watched folder, or the folder itself.
constexpr uint32_t WATCH_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                  IN_DONT_FOLLOW;
constexpr uint32_t FOLDER_ITSELF = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// A kept gzip file beside a file is taken up to this size.
constexpr uint64_t GZIP_FILE_LIMIT = 1024 * 1024;

std::string Below(const std::string& folder, std::string_view name) {
    std::string path = folder == "/" ? std::string() : folder;
    path += '/';
    path += name;
    return path;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Reads length bytes from the start of fd.
bool ReadWhole(int fd, std::string& bytes, size_t length) {
    bytes.resize(length);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Waits a moment for another thread that takes or gives back a lock: a system call's time, spun
// away before the thread yields.
void WaitForLockChange(int& spins) {
    if (++spins < 4096) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        return;
    }
    spins = 0;
    std::this_thread::yield();
}

} // namespace

// ---- one entry ----

// Held by one answer that sends the file now; the last one of those gives the lock back.
struct TCachedFile::TLeaseToken {
    std::shared_ptr<const TCachedFile> File;
    ~TLeaseToken() { File->Unlease(); }
};

// FHolders counts the answers holding the lock; -1 while one thread takes or gives back the lock,
// so that the lock changes only there and no holder ever counts on a lock given back. Without a
// mutex: answers of many threads on one file take and give their hold with one atomic step each.
bool TCachedFile::Enlease(int& error) const {
    int spins = 0;
    while (true) {
        int holders = FHolders.load(std::memory_order_acquire);
        if (holders > 0) {
            if (FHolders.compare_exchange_weak(holders, holders + 1, std::memory_order_acq_rel)) return true;
            continue;
        }
        if (holders < 0 || !FHolders.compare_exchange_weak(holders, -1, std::memory_order_acq_rel)) {
            WaitForLockChange(spins);
            continue;
        }
        const bool locked = ::flock(FFd, LOCK_SH | LOCK_NB) == 0;
        if (!locked) error = errno;
        FHolders.store(locked ? 1 : 0, std::memory_order_release);
        return locked;
    }
}

void TCachedFile::Unlease() const {
    int spins = 0;
    while (true) {
        int holders = FHolders.load(std::memory_order_acquire);
        if (holders > 1) {
            if (FHolders.compare_exchange_weak(holders, holders - 1, std::memory_order_acq_rel)) return;
            continue;
        }
        if (holders != 1 || !FHolders.compare_exchange_weak(holders, -1, std::memory_order_acq_rel)) {
            WaitForLockChange(spins);
            continue;
        }
        ::flock(FFd, LOCK_UN);
        FHolders.store(0, std::memory_order_release);
        return;
    }
}

TCachedFile::~TCachedFile() {
    if (FFd >= 0) ::close(FFd);
}

THttpKeep TCachedFile::Lease(const std::shared_ptr<const TCachedFile>& file, int& error) {
    if (!file->Enlease(error)) return nullptr;
    auto token = std::make_shared<TLeaseToken>();
    token->File = file;
    return token;
}

std::shared_ptr<const std::string> TCachedFile::Find(std::string_view coding) const {
    std::lock_guard guard(FLock);
    for (const auto& [name, copy] : FCopies)
        if (name == coding) return copy;
    return nullptr;
}

void TCachedFile::Keep(std::string_view coding, std::shared_ptr<const std::string> copy) const {
    if (!copy) return;
    std::lock_guard guard(FLock);
    if (FDropped || !FCacheBytes) return;
    for (const auto& kept : FCopies)
        if (kept.first == coding) return;
    // Room is taken only within the bound; the next file kept makes room again.
    uint64_t held = FCacheBytes->load();
    do {
        if (held + copy->size() > FCacheLimit) return;
    } while (!FCacheBytes->compare_exchange_weak(held, held + copy->size()));
    FCopies.emplace_back(std::string(coding), std::move(copy));
}

uint64_t TCachedFile::Footprint() const {
    uint64_t bytes = FBytes ? FBytes->size() : 0;
    for (const auto& kept : FCopies)
        bytes += kept.second->size();
    return bytes;
}

void TCachedFile::Dropped() const {
    std::lock_guard guard(FLock);
    if (FDropped) return;
    FDropped = true;
    if (FCacheBytes) FCacheBytes->fetch_sub(Footprint());
}

// ---- the cache ----

TFileCache::TFileCache(const TWebFolder& folder, TLimits limits) : FFolder(folder), FLimits(limits) {
    FInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FInotify < 0 || FWake < 0) return;
    try {
        FReader = std::thread([this] { ReadReports(); });
    } catch (...) {
    }
}

TFileCache::~TFileCache() {
    if (FReader.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(FWake, &one, sizeof one);
        FReader.join();
    }
    for (auto& [key, slot] : FSlots)
        slot.File->Dropped();
    if (FInotify >= 0) ::close(FInotify);
    if (FWake >= 0) ::close(FWake);
}

size_t TFileCache::Entries() const {
    std::shared_lock guard(FLock);
    return FSlots.size();
}

size_t TFileCache::Watches() const {
    std::shared_lock guard(FLock);
    return FWatches.size();
}

std::shared_ptr<const TCachedFile> TFileCache::Find(const std::string& relative) {
    if (!FReader.joinable()) return nullptr;
    const uint64_t generation = FFolder.Held().Generation;
    // A report the kernel has queued is taken before anything kept is trusted, so a change made
    // before the request came is never answered from the cache: one ioctl.
    int pending = 0;
    if (!FHoldReports && ::ioctl(FInotify, FIONREAD, &pending) == 0 && pending > 0) TakeReports();
    {
        std::shared_lock guard(FLock);
        if (generation == FGeneration) {
            const auto found = FSlots.find(relative);
            if (found == FSlots.end()) return nullptr;
            const auto& file = found->second.File;
            if (!file->FReferenced.load(std::memory_order_relaxed))
                file->FReferenced.store(true, std::memory_order_relaxed);
            return file;
        }
    }
    // Another folder is held now: what came from the one before goes.
    std::unique_lock guard(FLock);
    CurrentFolder(generation);
    return nullptr;
}

bool TFileCache::CurrentFolder(uint64_t generation) {
    if (generation == FGeneration) return true;
    DropAll();
    FGeneration = generation;
    FRealRoot.clear();
    return false;
}

std::shared_ptr<const TCachedFile> TFileCache::Add(const std::string& relative, int fd,
                                                   const struct stat& st) {
    if (!FReader.joinable() || !S_ISREG(st.st_mode) || st.st_nlink != 1) return nullptr;
    const auto held = FFolder.Held();
    if (held.Fd < 0) return nullptr;
    std::unique_lock guard(FLock);
    CurrentFolder(held.Generation);
    if (FRealRoot.empty() && !DescriptorPath(held.Fd, FRealRoot)) return nullptr;
    Drop(relative); // a version another thread kept meanwhile
    // Only a file found without a symbolic link on its way: its folders are the ones watched.
    std::string real;
    const std::string expected = relative.empty() ? FRealRoot : Below(FRealRoot, relative);
    if (!DescriptorPath(fd, real) || real != expected) return nullptr;

    // The folders on the way, each watched before the file is looked at again, so that no change
    // after that look goes unseen.
    std::vector<std::pair<int, std::string>> names;
    std::string folder = FRealRoot;
    size_t start = 0;
    while (true) {
        const size_t slash = relative.find('/', start);
        int wd = -1;
        if (!Watch(folder, wd)) {
            for (const auto& [watch, name] : names)
                Unwatch(watch, name, relative);
            return nullptr;
        }
        const std::string name = relative.substr(start, slash == std::string::npos ? slash : slash - start);
        names.emplace_back(wd, name);
        auto& watch = FWatches[wd];
        watch.Keys[name].push_back(relative);
        ++watch.Uses;
        if (slash == std::string::npos) break;
        folder = Below(folder, name);
        start = slash + 1;
    }
    const int lastWatch = names.back().first;
    const std::string gzipName = names.back().second + ".gz";
    names.emplace_back(lastWatch, gzipName);
    FWatches[lastWatch].Uses++;
    FWatches[lastWatch].Keys[gzipName].push_back(relative);
    auto giveUp = [&] {
        for (const auto& [watch, name] : names)
            Unwatch(watch, name, relative);
        return nullptr;
    };

    // The name still leads to the version opened, and no writer holds it while its bytes are read.
    struct stat now {};
    if (::stat(expected.c_str(), &now) != 0 || !SameVersion(now, st)) return giveUp();
    auto file = std::shared_ptr<TCachedFile>(new TCachedFile);
    file->FStat = st;
    file->FETag =
        FileEntityTag(st.st_ino, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    file->FLastModified = CachedHttpDate(st.st_mtime);
    file->FMediaType = MediaTypeOfFile(relative);
    file->FCacheBytes = FBytes;
    file->FCacheLimit = FLimits.MaxBytes;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size <= FLimits.MaxFileBytes) {
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return giveUp();
        auto bytes = std::make_shared<std::string>();
        const bool read = ReadWhole(fd, *bytes, static_cast<size_t>(size));
        ::flock(fd, LOCK_UN);
        if (!read) return giveUp();
        file->FBytes = std::move(bytes);
    }
    // A gzip file beside a compressible one, newer than it, is the gzip copy of its answers.
    if (IsCompressibleType(file->FMediaType)) {
        auto gzip = FFolder.Open(relative + ".gz");
        if (gzip.Status == TWebFolder::TStatus::Found) {
            std::string gzipReal;
            const auto& gst = gzip.Stat;
            const bool newer =
                gst.st_mtim.tv_sec > st.st_mtim.tv_sec ||
                (gst.st_mtim.tv_sec == st.st_mtim.tv_sec && gst.st_mtim.tv_nsec >= st.st_mtim.tv_nsec);
            auto bytes = std::make_shared<std::string>();
            if (S_ISREG(gst.st_mode) && gst.st_nlink == 1 && newer &&
                static_cast<uint64_t>(gst.st_size) <= GZIP_FILE_LIMIT && DescriptorPath(gzip.Fd, gzipReal) &&
                gzipReal == expected + ".gz" && ::flock(gzip.Fd, LOCK_SH | LOCK_NB) == 0 &&
                ReadWhole(gzip.Fd, *bytes, static_cast<size_t>(gst.st_size)))
                file->FCopies.emplace_back("gzip", std::move(bytes));
            ::close(gzip.Fd);
        }
    }
    const uint64_t footprint = file->Footprint();
    if (footprint > FLimits.MaxBytes) return giveUp();

    file->FFd = fd;
    FBytes->fetch_add(footprint);
    FSlots[relative] = TSlot{file, ++FSerial, std::move(names)};
    FClock.emplace_back(relative, FSerial);
    Evict();
    return file;
}

bool TFileCache::Watch(const std::string& folder, int& wd) {
    wd = ::inotify_add_watch(FInotify, folder.c_str(), WATCH_EVENTS);
    if (wd < 0) return false;
    FWatches.try_emplace(wd);
    return true;
}

void TFileCache::Unwatch(int wd, const std::string& name, const std::string& key) {
    const auto watch = FWatches.find(wd);
    if (watch == FWatches.end()) return;
    const auto keys = watch->second.Keys.find(name);
    if (keys != watch->second.Keys.end()) {
        std::erase(keys->second, key);
        if (keys->second.empty()) watch->second.Keys.erase(keys);
    }
    if (watch->second.Uses > 0) --watch->second.Uses;
    if (watch->second.Uses == 0) {
        ::inotify_rm_watch(FInotify, wd);
        FWatches.erase(watch);
    }
}

void TFileCache::Drop(const std::string& key) {
    const auto slot = FSlots.find(key);
    if (slot == FSlots.end()) return;
    slot->second.File->Dropped();
    const auto names = std::move(slot->second.Names);
    FSlots.erase(slot);
    for (const auto& [wd, name] : names)
        Unwatch(wd, name, key);
}

void TFileCache::DropAll() {
    for (auto& [key, slot] : FSlots)
        slot.File->Dropped();
    FSlots.clear();
    for (const auto& [wd, watch] : FWatches)
        ::inotify_rm_watch(FInotify, wd);
    FWatches.clear();
    FClock.clear();
    FDropsWhole.fetch_add(1);
}

void TFileCache::DropThrough(int wd, const char* name) {
    const auto watch = FWatches.find(wd);
    if (watch == FWatches.end()) return;
    std::vector<std::string> keys;
    if (name) {
        const auto found = watch->second.Keys.find(name);
        if (found != watch->second.Keys.end()) keys = found->second;
    } else {
        for (const auto& [each, through] : watch->second.Keys)
            keys.insert(keys.end(), through.begin(), through.end());
    }
    for (const auto& key : keys)
        Drop(key);
}

void TFileCache::Evict() {
    // A clock over the entries in the order they came: one looked at since the hand last passed
    // it gets another round.
    while (!FClock.empty() && (FSlots.size() > FLimits.MaxEntries || FBytes->load() > FLimits.MaxBytes)) {
        auto [key, serial] = std::move(FClock.front());
        FClock.pop_front();
        const auto slot = FSlots.find(key);
        if (slot == FSlots.end() || slot->second.Serial != serial) continue;
        if (slot->second.File->FReferenced.exchange(false) && FClock.size() > 0) {
            FClock.emplace_back(std::move(key), serial);
            continue;
        }
        Drop(key);
    }
    // Keys of entries dropped by changes pile up in the clock: it is made again from the live ones.
    if (FClock.size() > 2 * FLimits.MaxEntries + 64) {
        std::deque<std::pair<std::string, uint64_t>> live;
        for (auto& [key, serial] : FClock) {
            const auto slot = FSlots.find(key);
            if (slot != FSlots.end() && slot->second.Serial == serial)
                live.emplace_back(std::move(key), serial);
        }
        FClock.swap(live);
    }
}

void TFileCache::ReadReports() {
    while (true) {
        pollfd fds[2] = {{FInotify, POLLIN, 0}, {FWake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (FHoldReports) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        TakeReports();
    }
}

void TFileCache::TakeReports() {
    alignas(inotify_event) char buffer[16 * 1024];
    std::unique_lock guard(FLock);
    while (true) {
        const ssize_t got = ::read(FInotify, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Changes were lost: nothing kept can be trusted.
                DropAll();
                continue;
            }
            const bool itself = (event->mask & FOLDER_ITSELF) || event->len == 0;
            DropThrough(event->wd, itself ? nullptr : event->name);
            if (event->mask & IN_IGNORED) FWatches.erase(event->wd);
        }
    }
}
