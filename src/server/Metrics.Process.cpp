#include "server/Metrics.Process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fields of /proc/self/stat after the command name (which may hold blanks and parentheses),
// numbered as proc(5) numbers them: the state is field 3.
std::vector<std::string> StatFields() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    std::vector<std::string> fields(3);
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

double Field(const std::vector<std::string>& fields, size_t number) {
    return number < fields.size() ? std::stod(fields[number]) : 0;
}

// When the program's static objects were made, in seconds since the epoch: the start time where
// /proc/stat cannot be read (a service unit with ProcSubset=pid shows only the process's own files).
const double LOAD_TIME =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

// The system's boot time in seconds since the epoch (/proc/stat "btime"), or 0.
double BootTime() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("btime ")) return std::stod(line.substr(6));
    return 0;
}

double OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    double count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1; // the listing's own descriptor
}

} // namespace

TProcessFigures ReadProcessFigures() {
    TProcessFigures figures;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    try {
        const auto fields = StatFields();
        figures.CpuSeconds = (Field(fields, 14) + Field(fields, 15)) / ticks;
        figures.VirtualBytes = Field(fields, 23);
        figures.ResidentBytes = Field(fields, 24) * static_cast<double>(::sysconf(_SC_PAGESIZE));
        // Computed once: the boot time and the start tick never change.
        static const double bootTime = BootTime();
        static const double startTime = bootTime > 0 ? bootTime + Field(fields, 22) / ticks : LOAD_TIME;
        figures.StartTimeSeconds = startTime;
    } catch (const std::exception&) {
        // A field that is not a number: the figures read so far stay.
    }
    figures.OpenFds = OpenDescriptors();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        figures.MaxFds = static_cast<double>(limit.rlim_cur);
    return figures;
}
