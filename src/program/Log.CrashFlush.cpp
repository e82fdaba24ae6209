/*
 * Keeps a fixed table of log outputs and, on a crash signal, has the registered ones write what
 * they hold before the signal is raised again under its earlier handling. The table is made of
 * atomics, since a handler can interrupt a thread that holds a lock. InstallCrashLogFlush must run
 * once: a second call would save OnCrashSignal itself as the earlier handling.
 */
#include "program/Log.CrashFlush.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <iterator>

namespace {

struct TCrashFlushSlot {
    std::atomic<TCrashFlushWrite> Write{nullptr};
    std::atomic<void*> Context{nullptr};
    std::atomic<bool> Taken{false};
};

constexpr int CRASH_FLUSH_SLOTS = 8;
TCrashFlushSlot gCrashFlushSlots[CRASH_FLUSH_SLOTS];
std::atomic<bool> gCrashing{false};

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Indexed like CRASH_SIGNALS: entry 1 is what SIGBUS had.
struct sigaction gPreviousActions[std::size(CRASH_SIGNALS)];

void OnCrashSignal(int signal) {
    FlushAllFromSignal();
    for (size_t i = 0; i < std::size(CRASH_SIGNALS); ++i)
        if (CRASH_SIGNALS[i] == signal) ::sigaction(signal, &gPreviousActions[i], nullptr);
    ::raise(signal);
}

} // namespace

int AddCrashFlush(TCrashFlushWrite write, void* context) {
    for (int i = 0; i < CRASH_FLUSH_SLOTS; ++i) {
        TCrashFlushSlot& slot = gCrashFlushSlots[i];
        bool free = false;
        // Claims the slot atomically, so two threads registering at once get different ones.
        if (!slot.Taken.compare_exchange_strong(free, true)) continue;
        slot.Context.store(context);
        slot.Write.store(write); // last: the handler calls only a slot whose write is set
        return i;
    }
    return -1;
}

void RemoveCrashFlush(int slot) {
    if (slot < 0 || slot >= CRASH_FLUSH_SLOTS) return;
    gCrashFlushSlots[slot].Write.store(nullptr);
    gCrashFlushSlots[slot].Context.store(nullptr);
    // Last: a slot seen as free can be claimed at once, and the nulls above would wipe its new
    // values.
    gCrashFlushSlots[slot].Taken.store(false);
}

bool CrashUnderWay() {
    return gCrashing.load();
}

void ParkForTheCrash() {
    // pause returns after any handled signal, hence the loop.
    for (;;)
        ::pause();
}

void FlushAllFromSignal() {
    gCrashing.store(true);
    for (auto& slot : gCrashFlushSlots)
        if (TCrashFlushWrite write = slot.Write.load()) write(slot.Context.load());
}

void InstallCrashLogFlush() {
    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    // Keeps the signal unblocked in its handler, so the raise there acts at once.
    action.sa_flags = SA_NODEFER;
    for (size_t i = 0; i < std::size(CRASH_SIGNALS); ++i)
        ::sigaction(CRASH_SIGNALS[i], &action, &gPreviousActions[i]);
}
