#include "log_stream/group_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "log_stream/child.h"
#include "log_stream/spawn_setup.h"
#include "utilities/files.h"
#include "utilities/paths.h"
#include "utilities/processes.h"
#include "utilities/system_text.h"

namespace tarnwick {
namespace {

// $1 the group, $2 its record ("" for none). A line "done" stands it down; the
// end of its input without one means the program is gone.
constexpr const char* kKeeperScript = R"SH(IFS= read -r word
[ "$word" = done ] && exit 0
kill -TERM -- "-$1" 2>/dev/null || exit 0
how=SIGTERM
n=0
while kill -0 -- "-$1" 2>/dev/null; do
  if [ "$n" -ge 20 ]; then kill -KILL -- "-$1" 2>/dev/null; how=SIGKILL; break; fi
  n=$((n + 1))
  sleep 0.1
done
# A record already gone has been looked at: a note now would be read by no one.
if [ -n "$2" ] && [ -e "$2" ]; then (set -C; printf '%s\n' "$how" > "$2.stopped") 2>/dev/null; fi
exit 0
)SH";

constexpr auto kRepairGrace = std::chrono::seconds(2);
constexpr auto kRepairPoll = std::chrono::milliseconds(50);
// Longer than a keeper's own grace (20 polls of 0.1 s) before its SIGKILL.
constexpr auto kKeeperWait = std::chrono::seconds(4);

std::optional<unsigned long long> startTimeOf(pid_t pid) {
    auto p = processInfo(pid);
    if (!p) return std::nullopt;
    return p->start;
}

// Live (not zombie) processes in `group`.
std::vector<pid_t> membersOf(pid_t group) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0) continue;
        auto p = processInfo(static_cast<pid_t>(pid));
        if (p && p->pgrp == group && p->state != 'Z') out.push_back(p->pid);
    }
    ::closedir(d);
    return out;
}

}  // namespace

std::string jobGroupFolder() {
    const std::string dir = userDataDir();
    return dir.empty() ? "" : joinPath(dir, "job-groups");
}

Result<std::unique_ptr<GroupKeeper>> GroupKeeper::start(pid_t group, const std::string& what) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return Error("socketpair: " + errnoText(errno));
    struct Closer {
        int& fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } ours{sv[0]}, theirs{sv[1]};

    std::string record;
    nlohmann::json j = {{"group", group},
                        {"leaderStart", startTimeOf(group).value_or(0)},
                        {"owner", ::getpid()},
                        {"ownerStart", startTimeOf(::getpid()).value_or(0)},
                        {"what", what}};
    if (const std::string folder = jobGroupFolder(); !folder.empty() && makeDirs(folder, 0700)) {
        record = joinPath(folder, std::to_string(group) + ".json");
        if (!writeWholeFile(record, j.dump(), 0600)) record.clear();
    }

    SpawnSetup s;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_adddup2(&s.actions, sv[1], 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    posix_spawn_file_actions_addchdir_np(&s.actions, "/");
    std::vector<std::string> argStore = {"/bin/bash",           "-c",  kKeeperScript, "tarnwick-keeper",
                                         std::to_string(group), record};
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Nothing of ours: no password, no token, only where `sleep` and `kill` are.
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/bin/bash", &s.actions, &s.attr, argv.data(), envp);
    if (rc != 0) {
        if (!record.empty()) ::unlink(record.c_str());
        return Error("start the group's keeper: " + errnoText(rc));
    }
    // The keeper named in the record too: a start that comes while it is still
    // at work waits for it rather than racing it for the group and the note.
    if (!record.empty()) {
        j["keeper"] = pid;
        j["keeperStart"] = startTimeOf(pid).value_or(0);
        (void)writeFileAtomic(record, j.dump(), 0600);
    }
    auto keeper = std::make_unique<GroupKeeper>(sv[0], pid, std::move(record));
    sv[0] = -1;
    return keeper;
}

GroupKeeper::~GroupKeeper() { standDown(); }

void GroupKeeper::standDown() noexcept {
    if (fd_ < 0) return;
    static constexpr char kDone[] = "done\n";
    (void)::send(fd_, kDone, sizeof kDone - 1, MSG_NOSIGNAL);
    ::close(fd_);
    fd_ = -1;
    if (!record_.empty()) {
        ::unlink(record_.c_str());
        ::unlink((record_ + ".stopped").c_str());
    }
    reapInBackground(keeper_);
}

std::vector<std::string> repairLeftoverJobGroups(const std::string& folder) {
    std::vector<std::string> lines;
    if (folder.empty()) return lines;
    // A record rewritten as the program was killed left its temporary.
    (void)removeAbandonedTemporaries(folder);
    DIR* d = ::opendir(folder.c_str());
    if (!d) return lines;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 5 && name.ends_with(".json")) names.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) {
        const std::string record = joinPath(folder, name);
        auto text = readWholeFile(record);
        if (!text) continue;
        nlohmann::json j = nlohmann::json::parse(text.value(), nullptr, false);
        if (!j.is_object() || !j.value("group", 0) || !j.contains("owner")) {
            ::unlink(record.c_str());
            continue;
        }
        const pid_t group = j.value("group", 0);
        const pid_t owner = j.value("owner", 0);
        const unsigned long long leaderStart = j.value("leaderStart", 0ULL);
        const unsigned long long ownerStart = j.value("ownerStart", 0ULL);
        const std::string what = j.value("what", std::string());
        // A run that is still going keeps its records.
        if (owner > 0 && owner != ::getpid() && startTimeOf(owner) == ownerStart) continue;

        // Its keeper may still be stopping the group (a start right after the
        // end): let it finish, so that its note says what it did.
        const pid_t keeperPid = j.value("keeper", 0);
        const unsigned long long keeperStart = j.value("keeperStart", 0ULL);
        auto keeperAtWork = [&] {
            auto k = keeperPid > 0 ? processInfo(keeperPid) : std::nullopt;
            return k && k->state != 'Z' && k->start == keeperStart;
        };
        for (const auto until = std::chrono::steady_clock::now() + kKeeperWait;
             keeperAtWork() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(kRepairPoll);

        const std::string head = "Job processes of the previous run, group " + std::to_string(group) +
                                 (what.empty() ? "" : " (" + what + ")") + ": ";
        std::vector<pid_t> members = membersOf(group);
        // The number given to a new group since: none of those are ours.
        if (auto leader = processInfo(group); leader && leader->pgrp == group && leader->start != leaderStart)
            members.clear();
        const std::string note = joinPath(folder, name + ".stopped");
        if (!members.empty()) {
            ::kill(-group, SIGTERM);
            std::string how = "SIGTERM";
            const auto until = std::chrono::steady_clock::now() + kRepairGrace;
            while (!membersOf(group).empty()) {
                if (std::chrono::steady_clock::now() >= until) {
                    ::kill(-group, SIGKILL);
                    how = "SIGKILL";
                    break;
                }
                std::this_thread::sleep_for(kRepairPoll);
            }
            lines.push_back(head + std::to_string(members.size()) + " still running, stopped now (" + how + ")");
        } else if (auto how = readWholeFile(note); how) {
            std::string signal = how.value().substr(0, how.value().find('\n'));
            lines.push_back(head + "stopped by its keeper when the program ended (" + signal + ")");
        } else {
            lines.push_back(head + "had already ended");
        }
        ::unlink(note.c_str());
        ::unlink(record.c_str());
    }
    // A note whose record is gone has been read already, or came from a keeper
    // that finished after an older start had looked: nothing reads it any more.
    if (DIR* again = ::opendir(folder.c_str())) {
        std::vector<std::string> notes;
        while (dirent* e = ::readdir(again)) {
            std::string name = e->d_name;
            if (name.ends_with(".json.stopped")) notes.push_back(name);
        }
        ::closedir(again);
        for (const auto& name : notes)
            if (!pathExists(joinPath(folder, name.substr(0, name.size() - 8))))
                ::unlink(joinPath(folder, name).c_str());
    }
    return lines;
}

}  // namespace tarnwick
