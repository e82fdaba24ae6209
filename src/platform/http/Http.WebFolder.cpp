#include "platform/http/Http.WebFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/Os.Paths.h"

namespace {

// A replaced folder is closed this long after its replacement: far longer than any look-up holds it.
constexpr int64_t RETIRED_FOLDER_LIFETIME_NS = 60'000'000'000;

constexpr int FILE_OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Cleared once the kernel has answered that it has no openat2 (or a filter refuses it).
std::atomic<bool> KernelHasOpenat2{true};

int64_t CoarseNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The errors that mean "there is no such file here" rather than a failure to open one.
bool IsMissing(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG || error == EXDEV;
}

TWebFolder::TEntry Miss() {
    return {};
}

TWebFolder::TEntry Found(int fd) {
    TWebFolder::TEntry entry;
    if (::fstat(fd, &entry.Stat) != 0) {
        entry.Status = TWebFolder::TStatus::Failed;
        entry.Error = errno;
        ::close(fd);
        return entry;
    }
    // A folder removed since (the root itself, reached as ".") is no longer there.
    if (S_ISDIR(entry.Stat.st_mode) && entry.Stat.st_nlink == 0) {
        ::close(fd);
        return {};
    }
    entry.Status = TWebFolder::TStatus::Found;
    entry.Fd = fd;
    return entry;
}

TWebFolder::TEntry OpenFailed(int error) {
    if (IsMissing(error)) return Miss();
    TWebFolder::TEntry entry;
    entry.Status = TWebFolder::TStatus::Failed;
    entry.Error = error;
    return entry;
}

bool RealPath(const std::string& path, std::string& real) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    real = resolved;
    return true;
}

// Whether a resolved path lies inside (or is) the resolved folder.
bool IsInside(const std::string& realFolder, const std::string& realPath) {
    if (realFolder == "/") return true;
    return realPath.size() >= realFolder.size() && realPath.compare(0, realFolder.size(), realFolder) == 0 &&
           (realPath.size() == realFolder.size() || realPath[realFolder.size()] == '/');
}

} // namespace

TWebFolder::TWebFolder(std::string path) : FPath(std::move(path)) {
    Reopen();
    FNextCheckNs = CoarseNowNs() + FOLDER_CHECK_INTERVAL_NS;
}

TWebFolder::~TWebFolder() {
    for (const auto& handle : FHandles)
        ::close(handle->Fd);
}

bool TWebFolder::KernelConfinement() const {
    return FKernelConfinement && KernelHasOpenat2.load(std::memory_order_relaxed);
}

const TWebFolder::THandle* TWebFolder::Current() const {
    const THandle* current = FCurrent.load(std::memory_order_acquire);
    int64_t next = FNextCheckNs.load(std::memory_order_relaxed);
    if (current && CoarseNowNs() < next) return current;
    // One thread looks at the path again; the others go on with the folder they have.
    if (current && !FNextCheckNs.compare_exchange_strong(next, CoarseNowNs() + FOLDER_CHECK_INTERVAL_NS))
        return current;
    Reopen();
    return FCurrent.load(std::memory_order_acquire);
}

bool TWebFolder::Reopen() const {
    std::lock_guard lock(FLock);
    const THandle* current = FCurrent.load(std::memory_order_relaxed);
    const int64_t now = CoarseNowNs();
    // Read permission is asked for: a folder that cannot be read is as good as missing.
    const int fd = FPath.empty() ? -1 : ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && current && current->Device == st.st_dev &&
        current->Inode == st.st_ino) {
        ::close(fd);
        return false;
    }
    if (fd < 0 && !current) return false;
    // Replaced, gone or back: the held folder is retired, and closed once no look-up can use it.
    std::erase_if(FHandles, [&](const std::unique_ptr<THandle>& handle) {
        const bool expired = handle->RetiredNs > 0 && now - handle->RetiredNs > RETIRED_FOLDER_LIFETIME_NS;
        if (expired) ::close(handle->Fd);
        return expired;
    });
    for (const auto& handle : FHandles)
        if (handle.get() == current) handle->RetiredNs = now;
    const THandle* replacement = nullptr;
    if (fd >= 0) {
        auto handle = std::make_unique<THandle>(THandle{fd, st.st_dev, st.st_ino, 0});
        replacement = handle.get();
        FHandles.push_back(std::move(handle));
    }
    FCurrent.store(replacement, std::memory_order_release);
    FGeneration.fetch_add(1, std::memory_order_release);
    return true;
}

TWebFolder::THeld TWebFolder::Held() const {
    Current();
    // The number before the folder: a folder replaced between the two reads shows as an older
    // number with the newer folder, never the other way round.
    const uint64_t generation = FGeneration.load(std::memory_order_acquire);
    const THandle* folder = FCurrent.load(std::memory_order_acquire);
    return {generation, folder ? folder->Fd : -1};
}

TWebFolder::TEntry TWebFolder::Open(const std::string& relative) const {
    const THandle* folder = Current();
    if (!folder) return Miss();
    TEntry entry = OpenIn(*folder, relative);
    // A miss may mean that the folder was replaced: look once more in the one now under its name.
    // One stat tells, without the lock, so a flood of misses does not queue on it.
    if (entry.Status == TStatus::Missing && !StillNamed(folder) && Reopen()) {
        folder = FCurrent.load(std::memory_order_acquire);
        if (folder) entry = OpenIn(*folder, relative);
    }
    return entry;
}

bool TWebFolder::StillNamed(const THandle* folder) const {
    struct stat st {};
    if (FPath.empty() || ::stat(FPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return !folder;
    return folder && folder->Device == st.st_dev && folder->Inode == st.st_ino;
}

TWebFolder::TEntry TWebFolder::OpenIn(const THandle& folder, const std::string& relative) const {
    const char* name = relative.empty() ? "." : relative.c_str();
    if (KernelConfinement()) {
        open_how how{};
        how.flags = FILE_OPEN_FLAGS;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const long fd = ::syscall(SYS_openat2, folder.Fd, name, &how, sizeof how);
            if (fd >= 0) return Found(static_cast<int>(fd));
            const int error = errno;
            // EAGAIN: a rename elsewhere raced with the walk; the kernel asks to try again.
            if (error == EAGAIN || error == EINTR) continue;
            if (error == ENOSYS || error == EPERM) {
                KernelHasOpenat2.store(false, std::memory_order_relaxed);
                break;
            }
            // An absolute link, one that climbs out, or a magic one: the checked way decides.
            if (error == EXDEV || error == ELOOP) break;
            return OpenFailed(error);
        }
    }
    return OpenChecked(folder, relative);
}

TWebFolder::TEntry TWebFolder::OpenChecked(const THandle& folder, const std::string& relative) const {
    std::string realFolder;
    if (!DescriptorPath(folder.Fd, realFolder) && !RealPath(FPath, realFolder)) return Miss();
    const int fd = ::openat(folder.Fd, relative.empty() ? "." : relative.c_str(), FILE_OPEN_FLAGS);
    if (fd < 0) return OpenFailed(errno);
    // The open file's own path: a link changed between the walk and the open cannot slip through.
    std::string real;
    const bool known = DescriptorPath(fd, real) || RealPath(realFolder + "/" + relative, real);
    if (!known || !IsInside(realFolder, real)) {
        ::close(fd);
        return Miss();
    }
    return Found(fd);
}
