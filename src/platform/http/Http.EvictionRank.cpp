#include "platform/http/Http.EvictionRank.h"

#include <algorithm>
#include <chrono>

namespace {

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void THttpEvictionRank::MarkStalled(TStall kind, int64_t since) {
    // The kind above the time: one number orders the connections by kind first, then by time.
    constexpr int KIND_SHIFT = 60;
    const int64_t time =
        std::clamp<int64_t>(since ? since : SteadyNanoseconds(), 1, (int64_t{1} << KIND_SHIFT) - 1);
    FRank.store((static_cast<int64_t>(kind) << KIND_SHIFT) | time, std::memory_order_relaxed);
}
