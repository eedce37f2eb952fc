#pragma once
// What /proc says of a process: enough to tell it from a later one that got
// the same number.
#include <sys/types.h>

#include <optional>

namespace tarnwick {

struct ProcessInfo {
    pid_t pid = 0;
    char state = 0;                // 'Z' for one that has ended and not been reaped
    pid_t pgrp = 0;                // its process group
    unsigned long long start = 0;  // clock ticks after boot
};

// From /proc/PID/stat; none when there is no such process (or no /proc).
std::optional<ProcessInfo> processInfo(pid_t pid);

// Whether the process `pid` that started at `start` (ticks after boot, 0 for
// unknown) is still there. A number given to a later process does not count,
// nor does an ended one not yet reaped. Without /proc, a process that exists
// under that number counts: keeping too much is the side to err on.
bool processRunning(pid_t pid, unsigned long long start);

}  // namespace tarnwick
