#include "program/App.Watchdog.h"

#include <systemd/sd-daemon.h>

#include "platform/http/Http.LoopWatch.h"

std::unique_ptr<TWatchdog> TWatchdog::StartIfAsked(THttpRuntime& ARuntime) {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return nullptr;
    return std::make_unique<TWatchdog>(ARuntime, std::chrono::microseconds(usec));
}

TWatchdog::TWatchdog(THttpRuntime& ARuntime, std::chrono::microseconds AInterval) {
    FThread = std::thread([this, &ARuntime, period = AInterval / 3] { Run(ARuntime, period); });
}

TWatchdog::~TWatchdog() {
    {
        std::lock_guard guard(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TWatchdog::Run(THttpRuntime& ARuntime, std::chrono::microseconds APeriod) {
    THttpLoopWatch watch(ARuntime);
    std::unique_lock guard(FLock);
    while (!FWake.wait_for(guard, APeriod, [this] { return FStop; })) {
        if (!watch.Check()) continue;
        sd_notify(0, "WATCHDOG=1");
        FPings.fetch_add(1, std::memory_order_relaxed);
    }
}
