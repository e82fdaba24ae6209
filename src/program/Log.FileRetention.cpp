#include "program/Log.FileRetention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The run number of a log file's name, or -1 when the name is no log file of base.
long long RunNumber(std::string_view name, std::string_view base) {
    if (!name.starts_with(base)) return -1;
    name.remove_prefix(base.size());
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    // Ten digits at most: every number an int holds, none that overflows.
    if (digits < 4 || digits > 10) return -1;
    const std::string_view rest = name.substr(digits);
    if (rest != ".log" && !rest.starts_with(".log.")) return -1;
    return std::stoll(std::string(name.substr(0, digits)));
}

struct TRun {
    int64_t Newest = 0; // the newest modification time of its files, in nanoseconds
    std::vector<std::string> Files;
};

} // namespace

size_t RemoveOldLogFiles(const std::string& folder, const std::string& base, long long current, int keep) {
    if (keep <= 0) return 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::map<long long, TRun> runs;
    while (const dirent* entry = ::readdir(dir)) {
        const long long number = RunNumber(entry->d_name, base);
        struct stat st {};
        if (number < 0 || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        TRun& run = runs[number];
        run.Newest =
            std::max<int64_t>(run.Newest, int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec);
        run.Files.emplace_back(entry->d_name);
    }
    // The runs last written to first; this run's is kept whatever its place.
    std::vector<std::pair<long long, const TRun*>> order;
    for (const auto& [number, run] : runs)
        if (number != current) order.emplace_back(number, &run);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.second->Newest != b.second->Newest ? a.second->Newest > b.second->Newest : a.first > b.first;
    });
    const size_t others = static_cast<size_t>(keep) - 1;
    size_t removed = 0;
    for (size_t i = others; i < order.size(); ++i)
        for (const auto& file : order[i].second->Files)
            if (::unlinkat(::dirfd(dir), file.c_str(), 0) == 0) ++removed;
    ::closedir(dir);
    return removed;
}
