/*
 * Derives the connection cap from the configured limit and the process's descriptors, and shortens
 * the time for a request head as that cap is approached.
 */
#include "platform/http/Http.Limits.h"

#include <algorithm>

#include "platform/os/Os.Descriptors.h"

size_t DescriptorConnectionCap() {
    const uint64_t limit = DescriptorLimit().Soft;
    const uint64_t reserved = HTTP_RESERVED_DESCRIPTORS + limit / 16;
    // Keeps the unsigned subtraction from wrapping. A limit of 1024 reserves 192 and gives 416
    // connections.
    if (limit <= reserved + HTTP_DESCRIPTORS_PER_CONNECTION) return 1;
    return static_cast<size_t>((limit - reserved) / HTTP_DESCRIPTORS_PER_CONNECTION);
}

size_t ConnectionCap(const THttpLimits& limits) {
    return std::min(limits.ConnectionLimit, DescriptorConnectionCap());
}

std::chrono::milliseconds HeadTimeout(const THttpLimits& limits, size_t open) {
    const size_t cap = std::max<size_t>(1, ConnectionCap(limits));
    if (2 * open <= cap) return limits.HeaderTimeout;
    const auto floor = std::min(limits.HeaderTimeout, HTTP_HEADER_TIMEOUT_FLOOR);
    // Must precede cap - open, which would wrap. With cap 10000, 60 s and 7500 open, 30 s remain.
    if (open >= cap) return floor;
    // From the whole time at half the cap down to nothing at the cap, never below the floor.
    const auto scaled =
        limits.HeaderTimeout * static_cast<int64_t>(2 * (cap - open)) / static_cast<int64_t>(cap);
    return std::max(floor, std::chrono::duration_cast<std::chrono::milliseconds>(scaled));
}
