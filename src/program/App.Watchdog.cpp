#include "program/App.Watchdog.h"

#include <systemd/sd-daemon.h>

#include "platform/http/Http.LoopWatch.h"

std::unique_ptr<TWatchdog> TWatchdog::StartIfAsked(THttpRuntime& runtime) {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return nullptr;
    return std::make_unique<TWatchdog>(runtime, std::chrono::microseconds(usec));
}

TWatchdog::TWatchdog(THttpRuntime& runtime, std::chrono::microseconds interval) {
    FThread = std::thread([this, &runtime, period = interval / 3] { Run(runtime, period); });
}

TWatchdog::~TWatchdog() {
    {
        std::lock_guard guard(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TWatchdog::Run(THttpRuntime& runtime, std::chrono::microseconds period) {
    THttpLoopWatch watch(runtime);
    std::unique_lock guard(FLock);
    while (!FWake.wait_for(guard, period, [this] { return FStop; })) {
        if (!watch.Check()) continue;
        sd_notify(0, "WATCHDOG=1");
        FPings.fetch_add(1, std::memory_order_relaxed);
    }
}
