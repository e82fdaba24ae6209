#include "services/Auth.HashSlots.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <optional>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and the pages are touched instead
#endif

namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t PAGE = 4096;
// Callers that may wait per slot: past that many a login is refused at once rather than queued.
constexpr size_t WAITING_PER_SLOT = 64;

} // namespace

THashSlotPlan PlanHashSlots(uint64_t budgetBytes, size_t blockBytes, unsigned maxSlots) {
    const uint64_t fit = blockBytes ? budgetBytes / blockBytes : 1;
    const unsigned slots = static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, std::max(1u, maxSlots)));
    return {slots, slots * WAITING_PER_SLOT};
}

uint64_t DefaultHashBudgetBytes(uint64_t usableMemoryBytes) {
    return std::min<uint64_t>(usableMemoryBytes / 4, uint64_t(1) << 30);
}

THashSlots::THashSlots(size_t blockBytes, THashSlotPlan plan, std::chrono::milliseconds queueWait)
    : FBlockBytes(blockBytes), FPlan(plan), FQueueWait(queueWait) {
    FSlots.resize(plan.Slots);
    FReleaser = std::thread([this] {
        pthread_setname_np(pthread_self(), "hash-release");
        ReleaseIdleBlocks();
    });
}

THashSlots::~THashSlots() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FIdleWake.notify_one();
    FReleaser.join();
    for (TSlot& slot : FSlots)
        if (slot.Mapping) ::munmap(slot.Mapping, FBlockBytes + HUGE_PAGE);
}

void THashSlots::Configure(THashSlotPlan plan, std::chrono::milliseconds queueWait) {
    std::lock_guard lock(FLock);
    FPlan = plan;
    FQueueWait = queueWait;
    if (FSlots.size() < plan.Slots) FSlots.resize(plan.Slots);
    // A larger plan serves waiting callers at once.
    while (!FQueue.empty() && FRunning < FPlan.Slots) {
        TWaiter* waiter = FQueue.front();
        FQueue.pop_front();
        waiter->Slot = static_cast<long>(TakeFreeSlot());
        waiter->Wake.notify_one();
    }
}

size_t THashSlots::TakeFreeSlot() {
    // The free slot used last: its block is most likely still in memory and in the caches.
    size_t chosen = FSlots.size();
    for (size_t i = 0; i < FSlots.size(); ++i) {
        const TSlot& slot = FSlots[i];
        if (slot.Busy) continue;
        if (chosen == FSlots.size()) {
            chosen = i;
            continue;
        }
        const TSlot& best = FSlots[chosen];
        if (slot.Resident > best.Resident ||
            (slot.Resident == best.Resident && slot.LastUsed > best.LastUsed))
            chosen = i;
    }
    FSlots[chosen].Busy = true;
    ++FRunning;
    return chosen;
}

THashSlots::TLease THashSlots::Acquire() {
    std::unique_lock lock(FLock);
    size_t index;
    if (FQueue.empty() && FRunning < FPlan.Slots) {
        index = TakeFreeSlot();
    } else {
        if (FQueue.size() >= FPlan.QueueBound) {
            ++FRefused;
            throw EPasswordHashBusy("every password hash slot is busy and the queue is full");
        }
        TWaiter waiter;
        FQueue.push_back(&waiter);
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + FQueueWait;
        while (waiter.Slot < 0)
            if (waiter.Wake.wait_until(lock, deadline) == std::cv_status::timeout && waiter.Slot < 0) {
                FQueue.erase(std::find(FQueue.begin(), FQueue.end(), &waiter));
                ++FRefused;
                throw EPasswordHashBusy("no password hash slot became free in time");
            }
        ++FWaited;
        FWaitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        index = static_cast<size_t>(waiter.Slot);
    }
    TSlot& slot = FSlots[index];
    lock.unlock();
    // The slot is this caller's alone until it is released: its block is filled in without the lock.
    if (!slot.Resident) {
        try {
            MakeResident(slot);
        } catch (...) {
            Release(index, false);
            throw;
        }
    }
    return TLease(this, index, slot.Memory);
}

void THashSlots::MakeResident(TSlot& slot) {
    if (!slot.Mapping) {
        // One huge page more than the block, so that the block can start on a huge-page boundary.
        void* mapping = ::mmap(nullptr, FBlockBytes + HUGE_PAGE, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping == MAP_FAILED) throw std::bad_alloc();
        slot.Mapping = mapping;
        // The first huge-page boundary within the mapping, as an offset from its start.
        const auto address = reinterpret_cast<uintptr_t>(mapping);
        slot.Memory =
            static_cast<uint8_t*>(mapping) + (((address + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1)) - address);
        // Huge pages for the whole 2 MiB pieces of the block only, so that it takes no more memory
        // than its size; the computation reads the block at random, where huge pages save most.
        ::madvise(slot.Memory, FBlockBytes & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);
    }
    if (::madvise(slot.Memory, FBlockBytes, MADV_POPULATE_WRITE) != 0)
        for (size_t offset = 0; offset < FBlockBytes; offset += PAGE)
            slot.Memory[offset] = 0;
}

THashSlots::TLease::~TLease() {
    if (FOwner) FOwner->Release(FSlot, true);
}

void THashSlots::Release(size_t index, bool resident) {
    std::lock_guard lock(FLock);
    TSlot& slot = FSlots[index];
    slot.Resident = resident;
    slot.LastUsed = std::chrono::steady_clock::now();
    if (!FQueue.empty() && FRunning <= FPlan.Slots) {
        // Handed straight to the caller that waited longest, its block still warm.
        TWaiter* waiter = FQueue.front();
        FQueue.pop_front();
        waiter->Slot = static_cast<long>(index);
        waiter->Wake.notify_one();
        return;
    }
    slot.Busy = false;
    --FRunning;
    if (FReleaserWaitsForNothing && slot.Resident) FIdleWake.notify_one();
}

void THashSlots::ReleaseIdleBlocks() {
    std::unique_lock lock(FLock);
    while (!FStopping) {
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> next;
        for (TSlot& slot : FSlots) {
            if (slot.Busy || !slot.Resident) continue;
            const auto due = slot.LastUsed + IDLE_RELEASE;
            if (due <= now) {
                ::madvise(slot.Memory, FBlockBytes, MADV_DONTNEED);
                slot.Resident = false;
            } else if (!next || due < *next) {
                next = due;
            }
        }
        FReleaserWaitsForNothing = !next;
        if (next)
            FIdleWake.wait_until(lock, *next);
        else
            FIdleWake.wait(lock);
    }
}

THashSlotFigures THashSlots::Figures() const {
    std::lock_guard lock(FLock);
    THashSlotFigures figures{FPlan.Slots, FRunning, FQueue.size(), FRefused, FWaited, FWaitSeconds, 0};
    // A busy slot's block is in memory, or is being faulted in.
    for (const TSlot& slot : FSlots)
        figures.ResidentBlocks += slot.Busy || slot.Resident ? 1 : 0;
    return figures;
}

std::chrono::milliseconds THashSlots::QueueWait() const {
    std::lock_guard lock(FLock);
    return FQueueWait;
}
