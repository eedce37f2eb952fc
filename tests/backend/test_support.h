#pragma once
// Shared helpers of the backend tests: scratch folders, environment overrides
// and running real child processes.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
class EnvOverride {
public:
    EnvOverride(std::string name, std::optional<std::string> value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Stand-in commands (a stub `lsblk` where no removable disk can exist) in a
// scratch folder put in front of PATH for the object's lifetime.
class StubCommands {
public:
    StubCommands();
    // Writes the command `name` as a shell script running `body`, replacing
    // an earlier one whole (a run under way goes on with the old script).
    void add(const std::string& name, const std::string& body) const;
    const std::string& path() const { return bin_.path(); }
    std::string file(const std::string& name) const { return bin_.file(name); }

private:
    TempDir bin_;
    EnvOverride path_;
};

// Sets the process's file-creation mask for the scope.
class UmaskOverride {
public:
    explicit UmaskOverride(unsigned mask);
    ~UmaskOverride();
    UmaskOverride(const UmaskOverride&) = delete;
    UmaskOverride& operator=(const UmaskOverride&) = delete;

private:
    unsigned old_;
};

// Permission bits of a path (links not followed); 0 when it cannot be read.
unsigned permissionBits(const std::string& path);

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs argv[0] with the given environment additions (a value of "\x01unset"
// removes the variable) in `cwd`, waits, and returns its output.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         const std::string& cwd = "", const std::string& stdinText = "");

// Polls `condition` until it holds; false only when it still does not after
// `limit`, a bound generous enough for a loaded machine (a test fails on it,
// never waits for it).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::minutes(2));

// Shell lines for test scripts that say "ready" and then idle until a trapped
// signal ends them, starting no process after "ready". A foreground child would
// race with a signal sent to the whole group: bash ignores a SIGINT that comes
// while it waits for a child that did not die of it, and a child forked but not
// yet running its program can take the signal itself. So the one child, a silent
// sleep (`$idle`, for the traps to kill), is running as sleep before "ready",
// and the idling is the `wait` builtin, which a trapped signal interrupts.
inline constexpr const char* kReadyThenIdle = R"SH(sleep 600 </dev/null >/dev/null 2>&1 &
idle=$!
until read -r name < /proc/$idle/comm && [ "$name" = sleep ]; do :; done
echo ready
while :; do wait $idle; done
)SH";

// A process's state, parent, group and session from /proc (nullopt once gone).
struct ProcStat {
    char state = 0;  // 'Z' for a zombie
    int ppid = 0;
    int pgrp = 0;
    int session = 0;
};
std::optional<ProcStat> procStat(int pid);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
std::vector<std::string> splitLines(const std::string& text);
bool contains(const std::string& haystack, const std::string& needle);

}  // namespace tarnwick::testing
