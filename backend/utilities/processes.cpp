#include "utilities/processes.h"

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "utilities/files.h"

namespace tarnwick {

std::optional<ProcessInfo> processInfo(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto text = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    const std::string& s = text.value();
    // The command's name may hold spaces and parentheses: the fields follow its last ")".
    size_t close = s.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // The fields after the command's name, from the state (field 3) on.
    std::vector<std::string> f;
    size_t i = close + 1;
    while (i < s.size() && f.size() < 20) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\n') ++i;
        if (i > start) f.push_back(s.substr(start, i - start));
        if (i < s.size() && s[i] == '\n') break;
    }
    if (f.size() < 20) return std::nullopt;
    ProcessInfo p;
    p.pid = pid;
    p.state = f[0].empty() ? 0 : f[0][0];
    try {
        p.pgrp = static_cast<pid_t>(std::stol(f[2]));
        p.start = std::stoull(f[19]);
    } catch (...) {
        return std::nullopt;
    }
    return p;
}

bool processRunning(pid_t pid, unsigned long long start) {
    if (pid <= 0) return false;
    if (auto p = processInfo(pid)) return p->state != 'Z' && (start == 0 || p->start == start);
    // No /proc to ask, or the process went between the two looks.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace tarnwick
