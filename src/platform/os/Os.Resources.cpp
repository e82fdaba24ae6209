/*
 * Works out how many CPUs and how much memory the process may use. It finds the cgroup2 mount,
 * takes the process's own path below it and walks up to the root, keeping the lowest limit of each
 * kind. UsableCpusOf and UsableMemoryOf then weigh those limits against the machine's figures
 * using their arguments alone. UsableCpus and UsableMemoryBytes keep their first result, so a
 * limit changed later goes unnoticed.
 */
#include "platform/os/Os.Resources.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The first line of a small file, or nothing when it cannot be read.
std::optional<std::string> FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return line;
}

// Takes digits only, since stoull by itself would accept a sign, leading spaces or trailing text.
// The word "max" therefore gives nothing, which the callers treat as no limit.
std::optional<uint64_t> Number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return std::nullopt; // beyond 64 bits: no limit anyone could reach
    }
}

// cpu.max: "<quota> <period>" in microseconds, or "max <period>".
std::optional<unsigned> CpuQuota(const std::string& folder) {
    const auto line = FirstLine(folder + "/cpu.max");
    if (!line) return std::nullopt;
    std::istringstream words(*line);
    std::string quotaText, periodText;
    words >> quotaText >> periodText;
    const auto quota = Number(quotaText);
    const auto period = Number(periodText);
    if (!quota || !period || *period == 0) return std::nullopt;
    // Rounds up: a quota of 150000 over a period of 100000 gives 249999 / 100000 = 2 CPUs. A quota
    // of 0 would give 0 and is lifted to 1.
    return static_cast<unsigned>(std::max<uint64_t>(1, (*quota + *period - 1) / *period));
}

std::optional<uint64_t> MemoryLimit(const std::string& folder) {
    const auto line = FirstLine(folder + "/memory.max");
    return line ? Number(*line) : std::nullopt;
}

// An empty found never replaces a limit already kept.
template <typename T> void KeepLowest(std::optional<T>& kept, std::optional<T> found) {
    if (found && (!kept || *found < *kept)) kept = found;
}

// Where the cgroup v2 hierarchy is mounted: /sys/fs/cgroup on a unified system, else the mount of
// type cgroup2 (/sys/fs/cgroup/unified on a hybrid one); nothing without one.
std::optional<std::string> CgroupV2Root() {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, rest;
    // getline consumes the remaining fields, so the next round starts at the device of the next
    // line.
    while (mounts >> device >> point >> type && std::getline(mounts, rest))
        if (type == "cgroup2") return point;
    return std::nullopt;
}

uint64_t MachineMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Zero stands for an unknown size, which UsableMemoryOf expects. Both factors are widened
    // before the multiplication, so the product is not bound by the range of long.
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

TCgroupLimits OwnCgroupLimits() {
    const auto root = CgroupV2Root();
    if (!root) return {};
    // A process sits in one folder of each hierarchy; /proc/self/cgroup lists them all.
    std::ifstream file("/proc/self/cgroup");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Without a v2 line, only the limits at the mount's root are read.
    return ReadCgroupLimits(*root, CgroupV2Path(text).value_or("/"));
}

} // namespace

TCgroupLimits ReadCgroupLimits(const std::string& root, const std::string& relative) {
    TCgroupLimits limits;
    std::string path = relative;
    // Turns "/" into an empty path, so the root is read once and the loop below ends there.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    while (true) {
        const std::string folder = root + path;
        KeepLowest(limits.Cpus, CpuQuota(folder));
        KeepLowest(limits.MemoryBytes, MemoryLimit(folder));
        if (path.empty()) break;
        // Goes from "/a/b" to "/a" and then to the empty path, which is the root. A path that is
        // not empty must begin with a slash: without one, rfind finds nothing and erase throws.
        path.erase(path.rfind('/'));
    }
    return limits;
}

std::optional<std::string> CgroupV2Path(const std::string& procSelfCgroup) {
    std::istringstream lines(procSelfCgroup);
    std::string line;
    // The v2 entry has hierarchy number 0 and no controller names, so "0::/user.slice" yields
    // "/user.slice".
    while (std::getline(lines, line))
        if (line.starts_with("0::")) return line.substr(3);
    return std::nullopt;
}

unsigned AffinityCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Zero means unknown here, and UsableCpusOf then ignores the mask.
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

TUsableCpus UsableCpusOf(unsigned affinity, unsigned online, const TCgroupLimits& limits) {
    // Starts from at least one CPU and lets a later source win only when strictly lower: with 8
    // online, an affinity of 4 and a quota of 4, the affinity mask is named.
    TUsableCpus cpus{std::max(1u, online), "the machine's online CPUs"};
    if (affinity > 0 && affinity < cpus.Count) cpus = {affinity, "the CPU affinity mask"};
    if (limits.Cpus && *limits.Cpus < cpus.Count) cpus = {*limits.Cpus, "the cgroup CPU quota (cpu.max)"};
    return cpus;
}

uint64_t UsableMemoryOf(uint64_t machineBytes, const TCgroupLimits& limits) {
    // When the machine's size is unknown, a cgroup limit is taken as it is; with neither known the
    // answer is 0.
    if (limits.MemoryBytes && (machineBytes == 0 || *limits.MemoryBytes < machineBytes))
        return *limits.MemoryBytes;
    return machineBytes;
}

const TUsableCpus& UsableCpus() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const TUsableCpus cpus = [] {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        return UsableCpusOf(AffinityCpuCount(), online > 0 ? static_cast<unsigned>(online) : 1u,
                            OwnCgroupLimits());
    }();
    return cpus;
}

uint64_t UsableMemoryBytes() {
    static const uint64_t bytes = UsableMemoryOf(MachineMemoryBytes(), OwnCgroupLimits());
    return bytes;
}
