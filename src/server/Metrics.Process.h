#pragma once

#include <optional>

// The process's own figures in the names every Prometheus client library uses, read from /proc at
// each exposition: process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds, process_start_time_seconds.
struct TProcessFigures {
    double CpuSeconds = 0; // user and system time
    double ResidentBytes = 0;
    double VirtualBytes = 0;
    double OpenFds = 0;
    std::optional<double> MaxFds; // the soft limit; none when unlimited
    double StartTimeSeconds = 0;  // since the Unix epoch; when the program was loaded where the
                                  // boot time cannot be read
};

// The figures now; a value that cannot be read stays 0.
TProcessFigures ReadProcessFigures();
