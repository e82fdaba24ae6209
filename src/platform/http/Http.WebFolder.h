#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The folder a static server serves from, held open so that a file is found with one system call
// relative to it, confined to it by the kernel: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS, so links inside the folder work and a link leading out is not followed.
// A link the kernel will not resolve beneath the folder (an absolute one, or one that climbs out),
// and every look-up on a kernel without openat2, take the checked way instead: the name is opened
// relative to the folder and the open file's own path must lie inside the folder's.
//
// The folder is opened when the object is made and opened again when its path comes to name another
// folder (checked at most every FOLDER_CHECK_INTERVAL, and after a miss when one stat of the path
// shows another folder under it) or while it is missing, so a folder replaced under its name is
// picked up; files inside it are looked up anew on every request. Safe to use from several threads
// at once.
class TWebFolder {
public:
    // path as configured; a relative one is taken from the working directory.
    explicit TWebFolder(std::string path);
    ~TWebFolder();
    TWebFolder(const TWebFolder&) = delete;
    TWebFolder& operator=(const TWebFolder&) = delete;

    // How long a held folder is trusted before its path is looked at again.
    static constexpr int64_t FOLDER_CHECK_INTERVAL_NS = 100'000'000;

    enum class TStatus { Found, Missing, Failed };
    struct TEntry {
        TStatus Status = TStatus::Missing;
        int Fd = -1;         // Found: open for reading, the caller's to close
        struct stat Stat {}; // Found: of the open descriptor
        int Error = 0;       // Failed: the errno of the failure
    };
    // Opens relative (a path below the folder without "." or ".." segments; "" is the folder itself)
    // for reading. Missing: no such file or folder, the folder is missing, or the name leads out.
    TEntry Open(const std::string& relative) const;

    // The folder held now (after the same check as a look-up makes): its descriptor, valid for at
    // least a minute, and a number that grows each time another folder is held (-1: none held).
    struct THeld {
        uint64_t Generation = 0;
        int Fd = -1;
    };
    THeld Held() const;

    // Whether look-ups use openat2 (when the kernel has it); off forces the checked way.
    void SetKernelConfinement(bool on) { FKernelConfinement = on; }
    bool KernelConfinement() const;

private:
    struct THandle {
        int Fd = -1;
        dev_t Device = 0;
        ino_t Inode = 0;
        int64_t RetiredNs = 0;
    };
    const THandle* Current() const;
    // Opens the path again; whether the folder held changed (replaced, gone or back).
    bool Reopen() const;
    // Whether the path still names the folder held (or, with none held, still names no folder).
    bool StillNamed(const THandle* folder) const;
    TEntry OpenIn(const THandle& folder, const std::string& relative) const;
    TEntry OpenChecked(const THandle& folder, const std::string& relative) const;

    std::string FPath;
    bool FKernelConfinement = true;
    mutable std::mutex FLock; // held while the folder is opened again
    mutable std::atomic<const THandle*> FCurrent{nullptr};
    mutable std::atomic<int64_t> FNextCheckNs{0};
    mutable std::atomic<uint64_t> FGeneration{0};
    // Folders held before: a look-up on another thread may still use one for a moment, so each is
    // closed only a while after it was replaced.
    mutable std::vector<std::unique_ptr<THandle>> FHandles;
};
