#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What of the machine the process may use: its CPUs (the affinity mask, and the cgroup v2 CPU
// quota, as `taskset`, containers and systemd's AllowedCPUs=/CPUQuota= set them) and its memory
// (the cgroup v2 memory limit, or the machine's). The servers size their threads and the password
// hashes' memory from these, rather than from every CPU and byte of the machine.

// The limits of a cgroup v2 folder and of every folder above it up to the hierarchy's root, the
// lowest of each: nothing where no folder sets one ("max", or no such file).
struct TCgroupLimits {
    // cpu.max "<quota> <period>": quota / period CPUs, rounded up, at least 1.
    std::optional<unsigned> Cpus;
    // memory.max in bytes.
    std::optional<uint64_t> MemoryBytes;
};

// Reads the limits of the cgroup folder root/relative and its parents up to root (relative as
// /proc/self/cgroup names it, "/" for root itself). Files missing or unreadable count as no limit.
TCgroupLimits ReadCgroupLimits(const std::string& root, const std::string& relative);

// The process's cgroup v2 path from the text of /proc/self/cgroup (its line "0::<path>"), or nothing.
std::optional<std::string> CgroupV2Path(const std::string& procSelfCgroup);

// The CPUs in the calling thread's affinity mask; 0 when it cannot be read.
unsigned AffinityCpuCount();

// How many CPUs the process may use and what decided it, in words for the start-up line.
struct TUsableCpus {
    unsigned Count = 1;
    std::string Source;
};

// The lowest of the affinity count (0: unknown), the cgroup quota and the machine's online CPUs,
// with the name of the one that decided.
TUsableCpus UsableCpusOf(unsigned affinity, unsigned online, const TCgroupLimits& limits);

// The memory the process may use: the lower of the machine's and the cgroup limit.
uint64_t UsableMemoryOf(uint64_t machineBytes, const TCgroupLimits& limits);

// This process's, read once (at the first call) from the system.
const TUsableCpus& UsableCpus();
uint64_t UsableMemoryBytes();
