#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/Http.Response.h"

class TWebFolder;
class TFileCache;

// One version of a file of the web folder as the cache keeps it: open, with what its answers carry
// and, for a small file, its bytes. Never changes once made (a changed file is a new entry), except
// for the coded copies it gathers.
class TCachedFile : public IHttpCodedCopies {
public:
    ~TCachedFile() override;
    TCachedFile(const TCachedFile&) = delete;
    TCachedFile& operator=(const TCachedFile&) = delete;

    int Fd() const { return FFd; }
    const struct stat& Stat() const { return FStat; }
    const std::string& ETag() const { return FETag; }
    const std::string& LastModified() const { return FLastModified; }
    std::string_view MediaType() const { return FMediaType; }
    // The whole file, when it is small; else nothing, and its bytes go out from the descriptor.
    const std::shared_ptr<const std::string>& Bytes() const { return FBytes; }

    // The right to send the file now: while any answer holds what this gives, the descriptor holds
    // a shared lock (flock) that shuts out writers taking theirs. Nothing, and error set, when a
    // writer holds the file locked.
    static THttpKeep Lease(const std::shared_ptr<const TCachedFile>& file, int& error);

    std::shared_ptr<const std::string> Find(std::string_view coding) const override;
    void Keep(std::string_view coding, std::shared_ptr<const std::string> copy) const override;

private:
    friend class TFileCache;
    struct TLeaseToken;
    TCachedFile() = default;
    // Bytes this entry counts against the cache's bound: its own and its coded copies'. Under FLock,
    // or before the entry is shared.
    uint64_t Footprint() const;
    // Takes one hold of the shared lock (the first takes the lock), or gives one back.
    bool Enlease(int& error) const;
    void Unlease() const;
    // The cache no longer holds this entry: what it counted is given back, and no copy is kept.
    void Dropped() const;

    int FFd = -1;
    struct stat FStat {};
    std::string FETag;
    std::string FLastModified;
    std::string_view FMediaType;
    std::shared_ptr<const std::string> FBytes;
    // The cache's count of bytes held and its bound, shared so that a copy kept after the cache
    // dropped this entry counts nowhere.
    std::shared_ptr<std::atomic<uint64_t>> FCacheBytes;
    uint64_t FCacheLimit = 0;
    mutable std::atomic<bool> FReferenced{false}; // looked up since the eviction clock passed it
    mutable std::atomic<int> FHolders{0};         // answers holding the shared lock; -1: changing
    mutable std::mutex FLock;                     // guards what follows
    mutable std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> FCopies;
    mutable bool FDropped = false;
};

// The open-file cache of one web folder: for each file served, its open descriptor, fstat, ETag,
// Last-Modified text, media type and (small files) bytes, so that an answer from it makes no file
// system call beyond the lock that shuts out writers. The kernel keeps it true: inotify watches the
// folders of the files it holds, and a change to a name an entry was found through (rewritten,
// attributes changed, removed, renamed, replaced, a folder on its path replaced) drops the entry:
// every look-up first asks whether the kernel has queued a report (one ioctl) and takes the queued
// ones before it trusts an entry, and a thread of its own takes them while no look-up comes. The whole cache
// is dropped when the queue of changes overflows and when another folder is held as the web folder. A file
// reached through a symbolic link, or with several names, is never kept (a change elsewhere would not be
// seen), nor one that changed while it was looked at. Bounded in entries and bytes (a clock evicts what was
// least looked at). Safe to use from several threads at once.
class TFileCache {
public:
    struct TLimits {
        size_t MaxEntries = 10'000;
        uint64_t MaxBytes = 64ull << 20;     // the small files' bytes and the coded copies
        uint64_t MaxFileBytes = 64ull << 10; // a file up to this size has its bytes kept
    };
    // Without inotify (or its thread) the cache keeps nothing, and every look-up goes to the disk.
    TFileCache(const TWebFolder& folder, TLimits limits);
    ~TFileCache();
    TFileCache(const TFileCache&) = delete;
    TFileCache& operator=(const TFileCache&) = delete;

    // The entry for relative (a path as TWebFolder::Open takes it), or nothing.
    std::shared_ptr<const TCachedFile> Find(const std::string& relative);
    // Makes an entry of the regular file fd (what TWebFolder::Open found for relative, with st its
    // fstat) and keeps it when it may be kept. The entry then owns fd; nothing, and fd stays the
    // caller's, when it may not (see above) or a writer holds it locked.
    std::shared_ptr<const TCachedFile> Add(const std::string& relative, int fd, const struct stat& st);

    // What the cache holds now, and how many times it was dropped whole (for tests and benches).
    size_t Entries() const;
    uint64_t Bytes() const { return FBytes->load(); }
    size_t Watches() const;
    uint64_t DropsWhole() const { return FDropsWhole.load(); }
    // For tests: while held, the kernel's reports wait in its queue, which may overflow.
    void HoldReports(bool hold) const { FHoldReports = hold; }

private:
    struct TSlot {
        std::shared_ptr<TCachedFile> File;
        uint64_t Serial = 0;
        std::vector<std::pair<int, std::string>> Names; // (watch, name) pairs it was found through
    };
    struct TWatch {
        std::unordered_map<std::string, std::vector<std::string>> Keys; // name -> keys found through it
        size_t Uses = 0;
    };

    // Under the exclusive lock.
    bool CurrentFolder(uint64_t generation);
    void DropAll();
    void Drop(const std::string& key);
    void DropThrough(int wd, const char* name);
    void Evict();
    bool Watch(const std::string& folder, int& wd);
    void Unwatch(int wd, const std::string& name, const std::string& key);

    // The reader thread: waits for reports and takes them.
    void ReadReports();
    // Applies every report the kernel has queued; takes the exclusive lock.
    void TakeReports();

    const TWebFolder& FFolder;
    const TLimits FLimits;
    int FInotify = -1;
    int FWake = -1; // an eventfd that ends the reader thread
    std::thread FReader;
    mutable std::shared_mutex FLock;
    uint64_t FGeneration = UINT64_MAX; // of the web folder the entries come from
    std::string FRealRoot;             // that folder's own path
    std::unordered_map<std::string, TSlot> FSlots;
    std::unordered_map<int, TWatch> FWatches;
    std::deque<std::pair<std::string, uint64_t>> FClock; // keys in the order they came, with serials
    uint64_t FSerial = 0;
    std::shared_ptr<std::atomic<uint64_t>> FBytes = std::make_shared<std::atomic<uint64_t>>(0);
    std::atomic<uint64_t> FDropsWhole{0};
    mutable std::atomic<bool> FHoldReports{false};
};
