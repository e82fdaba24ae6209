#pragma once

#include <cstdint>

// The process's file descriptor limit (RLIMIT_NOFILE).
struct TDescriptorLimit {
    uint64_t Soft = 0;
    uint64_t Hard = 0;
};

// The limit in force now.
TDescriptorLimit DescriptorLimit();
// Raises the soft limit to the hard one (the system's own ceiling, fs.nr_open, when the hard limit
// is unlimited), so that connections are bounded by what the service was given rather than by the
// shell's default of 1024; answers the limit in force afterwards. A raise the system refuses leaves
// the limit as it was.
TDescriptorLimit RaiseDescriptorLimit();
