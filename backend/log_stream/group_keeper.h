#pragma once
// What a job starts ends with the program, however the program ends. Each
// child in a process group of its own gets a keeper: a small shell in a session
// of its own whose standard input is one end of a socket that only we hold the
// other end of. The end of this process (a crash, SIGKILL) closes our end; the
// keeper, reading nothing, stops the group: SIGTERM, then SIGKILL when
// something is still there two seconds later. When the child ends normally we
// tell the keeper to stand down before the child is reaped, so its group
// number cannot have been given to anyone else while a keeper watches it.
//
// Each watched group also has a record in the user-data folder ("job-groups",
// only when BSP_USER_DATA is set): its number, its leader's start time, the
// owner (this process) and what runs there (the program and the script, never
// the arguments, which can hold a token). The next start reads what an ended
// run left: what the keeper did, or it stops what is still there itself.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "utilities/result.h"

namespace tarnwick {

class GroupKeeper {
public:
    // Watches `group`, whose leader has just started; `what` names it in the
    // record. Needs /bin/bash.
    static Result<std::unique_ptr<GroupKeeper>> start(pid_t group, const std::string& what);
    // Stands down (if not done already).
    ~GroupKeeper();
    GroupKeeper(const GroupKeeper&) = delete;
    GroupKeeper& operator=(const GroupKeeper&) = delete;

    // The group's work is done: the keeper ends without a signal, the record goes.
    void standDown() noexcept;
    pid_t pid() const { return keeper_; }

    GroupKeeper(int fd, pid_t keeper, std::string record) : fd_(fd), keeper_(keeper), record_(std::move(record)) {}

private:
    int fd_;
    pid_t keeper_;
    std::string record_;
};

// The folder of the group records ("" when BSP_USER_DATA is unset).
std::string jobGroupFolder();

// The start-up's look at the records an ended run left in `folder`: per record
// one line saying what became of the group, and a group still there (its
// keeper did not get to it) stopped now. Records of a run still going are left
// alone. Each record looked at is removed, and so are the temporaries of an
// ended run's record writes.
std::vector<std::string> repairLeftoverJobGroups(const std::string& folder);

}  // namespace tarnwick
