#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

// The places where password hashes run, each with the memory of one computation kept between
// computations. A hash needs a lot of memory (PASSWORD_HASH_MEMORY_KIB) and logins need no token,
// so how many run at once follows from a memory budget, and a login beyond waits in a bounded queue
// for a limited time and is then refused (EPasswordHashBusy), never piled up without end.
//
// A slot's block is mapped once, asked for huge pages and faulted in before its first use, so that
// a computation finds warm memory rather than fresh pages from the kernel each time; a block left
// unused for IDLE_RELEASE is handed back with madvise (a thread of its own does it), so the
// resident size falls back after a burst, and faulted in again on its next use.

// Raised when a hash could not get a slot: the queue was full, or the wait ran out.
class EPasswordHashBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arithmetic of the budget: how many slots fit into budgetBytes at blockBytes each (at least
// one, at most maxSlots), and how many callers may wait for them.
struct THashSlotPlan {
    unsigned Slots = 1;
    size_t QueueBound = 0;
};
THashSlotPlan PlanHashSlots(uint64_t budgetBytes, size_t blockBytes, unsigned maxSlots);

// The default budget: a quarter of the memory the process may use, at most 1 GiB.
uint64_t DefaultHashBudgetBytes(uint64_t usableMemoryBytes);

// What the slots do, for the metrics.
struct THashSlotFigures {
    unsigned Slots = 0;
    unsigned Running = 0;
    size_t Waiting = 0;
    uint64_t Refused = 0;        // callers refused: the queue full or the wait ran out
    uint64_t Waited = 0;         // callers that got a slot after waiting
    double WaitSeconds = 0;      // their waits, summed
    uint64_t ResidentBlocks = 0; // blocks held in memory now
};

class THashSlots {
public:
    // Callers waiting longer than this are refused; QueueBound waiting callers at most.
    THashSlots(size_t blockBytes, THashSlotPlan plan, std::chrono::milliseconds queueWait);
    ~THashSlots();
    THashSlots(const THashSlots&) = delete;
    THashSlots& operator=(const THashSlots&) = delete;

    // A new plan and wait; slots beyond a smaller plan end once their computation is done.
    void Configure(THashSlotPlan plan, std::chrono::milliseconds queueWait);

    // One slot taken: its block (blockBytes, faulted in) is the lease's until it ends.
    class TLease {
    public:
        TLease(TLease&& other) noexcept : FOwner(other.FOwner), FSlot(other.FSlot), FMemory(other.FMemory) {
            other.FOwner = nullptr;
        }
        ~TLease();
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        TLease& operator=(TLease&&) = delete;
        uint8_t* Memory() const { return FMemory; }
        size_t Slot() const { return FSlot; }

    private:
        friend class THashSlots;
        TLease(THashSlots* owner, size_t slot, uint8_t* memory)
            : FOwner(owner), FSlot(slot), FMemory(memory) {}
        THashSlots* FOwner;
        size_t FSlot;
        uint8_t* FMemory;
    };
    // Takes a free slot, or waits in turn for one; raises EPasswordHashBusy when the queue is full
    // or no slot came within the wait.
    TLease Acquire();

    size_t BlockBytes() const { return FBlockBytes; }
    THashSlotFigures Figures() const;
    std::chrono::milliseconds QueueWait() const;

    // How long a block stays in memory unused before it is handed back.
    static constexpr std::chrono::seconds IDLE_RELEASE{2};

private:
    struct TSlot {
        void* Mapping = nullptr;   // mapped on first use, kept until the end
        uint8_t* Memory = nullptr; // the block inside it, on a huge-page boundary
        bool Busy = false;
        // Faulted in and not handed back since; changed under FLock only.
        bool Resident = false;
        std::chrono::steady_clock::time_point LastUsed;
    };
    struct TWaiter {
        std::condition_variable Wake;
        long Slot = -1; // the slot handed over, or -1
    };
    size_t TakeFreeSlot();          // under FLock, with fewer running than the plan's count
    void MakeResident(TSlot& slot); // maps or faults the block in; the slot is the caller's
    void Release(size_t slot, bool resident);
    void ReleaseIdleBlocks(); // the releasing thread's loop

    const size_t FBlockBytes;
    mutable std::mutex FLock;
    std::condition_variable FIdleWake;
    std::deque<TSlot> FSlots; // grows to the largest plan's count; its elements never move
    std::deque<TWaiter*> FQueue;
    THashSlotPlan FPlan;
    std::chrono::milliseconds FQueueWait;
    unsigned FRunning = 0;
    uint64_t FRefused = 0, FWaited = 0;
    double FWaitSeconds = 0;
    bool FStopping = false;
    bool FReleaserWaitsForNothing = false; // no idle block to hand back: a release must wake it
    std::thread FReleaser;
};
