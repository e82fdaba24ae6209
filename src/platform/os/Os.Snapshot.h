#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// A value that many threads read on every request and a rare writer replaces whole: readers see
// one published snapshot or the next, never a half-written one. A read costs one atomic load of a
// generation number while nothing was published since the thread's last read; only then does the
// thread take a reference to the new snapshot (kept in a thread-local view), so readers do not all
// change one shared reference count on every call.
template <class T> class TSnapshotCell {
public:
    explicit TSnapshotCell(std::shared_ptr<const T> initial) { Publish(std::move(initial)); }
    TSnapshotCell(const TSnapshotCell&) = delete;
    TSnapshotCell& operator=(const TSnapshotCell&) = delete;

    // The current snapshot; valid on this thread until its next Read of any cell of type T.
    const T& Read() const {
        TView& view = View();
        const uint64_t generation = FGeneration.load(std::memory_order_acquire);
        if (view.Owner != this || view.Generation != generation) {
            view.Snapshot = FValue.load();
            view.Owner = this;
            view.Generation = generation;
        }
        return *view.Snapshot;
    }
    // The current snapshot, held by the caller.
    std::shared_ptr<const T> Load() const { return FValue.load(); }

    void Publish(std::shared_ptr<const T> value) {
        FValue.store(std::move(value));
        FGeneration.store(NextGeneration().fetch_add(1) + 1, std::memory_order_release);
    }

private:
    struct TView {
        const void* Owner = nullptr;
        uint64_t Generation = 0;
        std::shared_ptr<const T> Snapshot;
    };
    static TView& View() {
        thread_local TView view;
        return view;
    }
    // Unique over every cell of the type, so that a cell made where a freed one lived is not
    // taken for it.
    static std::atomic<uint64_t>& NextGeneration() {
        static std::atomic<uint64_t> next{0};
        return next;
    }

    std::atomic<std::shared_ptr<const T>> FValue;
    std::atomic<uint64_t> FGeneration{0};
};
