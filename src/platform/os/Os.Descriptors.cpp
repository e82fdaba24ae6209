/*
 * Reads and raises the process's open-file limit. Both public functions answer in plain numbers,
 * with an unlimited value replaced by the ceiling that SystemCeiling takes from the kernel, or
 * 1048576 when that cannot be read.
 */
#include "platform/os/Os.Descriptors.h"

#include <sys/resource.h>

#include <fstream>

namespace {

uint64_t SystemCeiling() {
    std::ifstream file("/proc/sys/fs/nr_open");
    uint64_t ceiling = 0;
    if (file >> ceiling && ceiling > 0) return ceiling;
    return 1024 * 1024;
}

} // namespace

TDescriptorLimit DescriptorLimit() {
    rlimit limit{};
    // A failed query answers zero for both limits.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    auto value = [](rlim_t v) { return v == RLIM_INFINITY ? SystemCeiling() : static_cast<uint64_t>(v); };
    return {value(limit.rlim_cur), value(limit.rlim_max)};
}

TDescriptorLimit RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(SystemCeiling()) : limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    // Asks again, so the answer is what the kernel holds and not what was requested.
    return DescriptorLimit();
}
