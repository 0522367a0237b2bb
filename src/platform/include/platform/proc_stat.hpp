#pragma once

// Linux: what /proc/<pid>/stat tells of a process, read in one place for the runner's cancel, the
// tests and the benchmarks.

#ifdef __linux__

#include <optional>
#include <sys/types.h>

namespace zv::platform {

struct ProcStat {
    pid_t parent = 0;
    pid_t group = 0;
    // When the process started, in clock ticks after boot: tells it apart from a later process
    // that got the same id.
    unsigned long long start = 0;
    bool zombie = false; // ended, not reaped yet
};

// Nothing when there is no such process.
std::optional<ProcStat> read_proc_stat(pid_t pid);

} // namespace zv::platform

#endif
