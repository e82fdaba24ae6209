#include "program/Log.EntryPool.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace {

// The sizes of pooled blocks, the header included.
constexpr size_t CLASS_SIZES[] = {128, 256, 512, 1024, LogEntryPool::LARGEST_POOLED + 16};
constexpr int CLASSES = sizeof CLASS_SIZES / sizeof CLASS_SIZES[0];
constexpr int UNPOOLED = -1;

struct TPool;

// In front of every block: the pool it goes back to (null: the allocator) and its size class. Its
// 16 bytes keep the block behind it aligned as the allocator's own memory is.
struct alignas(16) THeader {
    TPool* Pool;
    int Class;
};

// A free block's first bytes link it to the next one.
struct TFree {
    TFree* Next;
};

THeader* HeaderOf(void* block) {
    return static_cast<THeader*>(block) - 1;
}

int ClassOf(size_t total) {
    for (int i = 0; i < CLASSES; ++i)
        if (total <= CLASS_SIZES[i]) return i;
    return UNPOOLED;
}

struct TPool {
    // Given back by any thread, one stack per size, pushed one by one; the owner takes a whole
    // stack at once, so a stack never pops a single block and cannot mistake one block for another.
    std::atomic<TFree*> Returned[CLASSES] = {};
    // The owner's alone, on a cache line apart from what other threads write.
    alignas(64) TFree* Free[CLASSES] = {};
    size_t Owned[CLASSES] = {}; // blocks of each size made for this pool and not given back
    TPool* NextOrphan = nullptr;

    // Takes the stack of blocks given back of one size as the (empty) free list of that size. Only
    // when the pool holds more than KEPT_PER_SIZE of them, after a burst, is the stack gone through,
    // to give the extra ones to the allocator.
    void TakeReturned(int size) {
        TFree* block = Returned[size].exchange(nullptr, std::memory_order_acquire);
        while (block && Owned[size] > LogEntryPool::KEPT_PER_SIZE) {
            ::operator delete(HeaderOf(std::exchange(block, block->Next)));
            --Owned[size];
        }
        Free[size] = block;
    }
};

// Pools whose threads have ended, waiting for a new thread to take them over.
std::mutex gOrphansLock;
TPool* gOrphans = nullptr;

struct TPoolHolder {
    TPool* Pool = nullptr;
    ~TPoolHolder();
};
thread_local TPoolHolder tPoolHolder;
thread_local bool tPoolGone = false; // the thread is ending: what it still takes is not pooled

TPoolHolder::~TPoolHolder() {
    tPoolGone = true;
    if (!Pool) return;
    std::lock_guard guard(gOrphansLock);
    Pool->NextOrphan = gOrphans;
    gOrphans = Pool;
}

TPool* OwnPool() {
    if (tPoolGone) return nullptr;
    TPoolHolder& holder = tPoolHolder;
    if (holder.Pool) return holder.Pool;
    {
        std::lock_guard guard(gOrphansLock);
        if (gOrphans) {
            holder.Pool = gOrphans;
            gOrphans = gOrphans->NextOrphan;
        }
    }
    if (!holder.Pool) holder.Pool = new TPool();
    return holder.Pool;
}

void* NewBlock(size_t size, TPool* pool, int sizeClass) {
    auto* header = static_cast<THeader*>(::operator new(size));
    header->Pool = pool;
    header->Class = sizeClass;
    return header + 1;
}

// The writer thread was the last to write a block given back: its lines sit in that thread's
// cache. The next block of a size is asked for now, so that it is here by the sender's next line
// (a request later, as a rule) rather than missed then, with the stores into it holding up the
// queue's atomic exchange behind them.
void PrefetchForWrite(TFree* block, int sizeClass) {
    if (!block) return;
    constexpr size_t LINE = 64, MOST = 512;
    // The header sits in front of the block; at most MOST bytes of a larger block are asked for.
    const char* start = reinterpret_cast<const char*>(HeaderOf(block));
    const size_t size = std::min(CLASS_SIZES[sizeClass], MOST);
    for (size_t at = 0; at < size; at += LINE)
        __builtin_prefetch(start + at, 1);
}

} // namespace

namespace LogEntryPool {

void* Take(size_t size) {
    const size_t total = size + sizeof(THeader);
    const int sizeClass = ClassOf(total);
    TPool* pool = sizeClass == UNPOOLED ? nullptr : OwnPool();
    if (!pool) return NewBlock(total, nullptr, UNPOOLED);
    if (!pool->Free[sizeClass]) pool->TakeReturned(sizeClass);
    if (TFree* block = pool->Free[sizeClass]) {
        pool->Free[sizeClass] = block->Next;
        PrefetchForWrite(block->Next, sizeClass);
        return block;
    }
    ++pool->Owned[sizeClass];
    return NewBlock(CLASS_SIZES[sizeClass], pool, sizeClass);
}

void Release(void* block) {
    THeader* header = HeaderOf(block);
    if (!header->Pool) return ::operator delete(header);
    auto* free = static_cast<TFree*>(block);
    std::atomic<TFree*>& returned = header->Pool->Returned[header->Class];
    TFree* head = returned.load(std::memory_order_relaxed);
    do
        free->Next = head;
    while (!returned.compare_exchange_weak(head, free, std::memory_order_release, std::memory_order_relaxed));
}

} // namespace LogEntryPool
