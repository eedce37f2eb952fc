#pragma once
// Child processes of jobs: started with an explicit environment (so a secret
// such as the sudo password reaches only that child, never our own environment),
// optionally as the leader of a process group of their own so that a signal to
// the group reaches the script's descendants too; such a group is watched by a
// keeper (group_keeper.h) that stops it when this process ends. A child that
// nobody waits for is reaped in the background, so none stays behind as a
// zombie.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log_stream/group_keeper.h"
#include "utilities/result.h"

namespace tarnwick {

// How a child ended.
struct ChildExit {
    bool exited = false;  // false: ended by a signal
    int code = -1;        // exit status when exited
    int signal = 0;       // the signal otherwise

    bool success() const { return exited && code == 0; }
    // "exit status 2", "signal: killed": the error text of a failed end.
    std::string text() const;
};

struct ChildOptions {
    // Path of the program ("/bin/bash"); with searchPath, a name without a slash
    // is looked up in the PATH of the child's environment.
    std::string program;
    bool searchPath = false;
    std::vector<std::string> args;  // arguments after the program
    std::string workDir;            // "" keeps ours
    // The child's whole environment ("NAME=value" entries); see childEnvironment.
    std::vector<std::string> environment;
    // A group of its own is stopped when this process ends, however it ends.
    bool ownProcessGroup = true;
    // Detached: the leader of a new session (and so of a new process group), with
    // no controlling terminal, as a program that outlives its starter wants.
    bool newSession = false;
    // Descriptors for standard output and standard error (-1: /dev/null); the
    // same descriptor twice joins the two streams.
    int stdoutFd = -1;
    int stderrFd = -1;
    // Text on standard input followed by its end (nullopt: /dev/null). It must
    // fit a pipe's buffer (64 KiB); it is written before the child starts.
    std::optional<std::string> stdinText;
};

// Our environment with `extra` set on top (replacing variables of the same
// name), for one child. Fails when a name is empty or holds "=" or NUL, or a
// value holds NUL (an environment cannot carry it). Our own environment is not
// changed.
Result<std::vector<std::string>> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra);

// The first executable regular file called `name` in the folders of PATH (an
// empty entry is the working directory), taken from `environment` ("NAME=value"
// entries) or, when it is null, from ours. A name with a slash is returned as it
// is. Fails with `exec: "name": executable file not found in $PATH`.
Result<std::string> lookPath(const std::string& name, const std::vector<std::string>* environment = nullptr);

class ChildProcess {
public:
    // Starts the child. Every descriptor of ours except the given ones is closed
    // in the child, so no other job's pipe leaks into it.
    static Result<std::shared_ptr<ChildProcess>> start(const ChildOptions& options);
    // Starts the child in a session of its own and lets it go: it is not waited
    // for, and it is reaped in the background when it ends.
    static Status startDetached(ChildOptions options);
    // A child not yet reaped is handed to a background reaper.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `sig` to the child's process group (or to the child alone when it has
    // none). Fails once the child has been reaped, so the number of a reused
    // process is never signalled.
    Status signalGroup(int sig);
    // Waits for the end and reaps the child; later calls give the same answer.
    ChildExit wait();
    // Waits for the end without reaping: until `wait`, the process number stays
    // ours and its group can still be signalled.
    void waitUntilEnded();

    ChildProcess(pid_t pid, bool group) : pid_(pid), group_(group) {}

private:
    const pid_t pid_;
    const bool group_;
    std::mutex mu_;  // orders signals against reaping
    bool reaped_ = false;
    ChildExit exit_;
    std::mutex waitMu_;  // one waiter at a time
    // Stood down once the child has ended, before it is reaped.
    std::unique_ptr<GroupKeeper> keeper_;
};

// Waits for `pid` on a thread of its own, so that it does not stay a zombie
// after it ends; `keeper` (if any) stands down once it has ended, before it is
// reaped.
void reapInBackground(pid_t pid, std::unique_ptr<GroupKeeper> keeper = nullptr) noexcept;

// How a job's group is named in its record: the program and, for a script or
// a command run through sudo, its name; never other arguments.
std::string groupLabel(const std::string& program, const std::vector<std::string>& args);

}  // namespace tarnwick
