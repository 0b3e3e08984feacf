// What a benchmark reads of its own process: memory from /proc/self/status,
// the peak reset, processor time, and the processors it may run on. Call
// from the benchmark's own thread.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace vexlo::bench {

// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in MB; 0 when absent.
inline double status_mb(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return 0;
}

// Starts VmHWM again from the current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Processor seconds, user and system, of this process (RUSAGE_SELF) or of
// the children it has waited for (RUSAGE_CHILDREN).
inline double cpu_seconds(int who = RUSAGE_SELF) {
    rusage u{};
    ::getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processors this process may use (its affinity, as taskset sets it).
inline int allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace vexlo::bench
