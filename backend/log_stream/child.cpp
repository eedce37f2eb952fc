#include "log_stream/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

#include "log_stream/spawn_setup.h"
#include "utilities/paths.h"
#include "utilities/system_text.h"

extern char** environ;

namespace tarnwick {
namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void reapInBackground(pid_t pid, std::unique_ptr<GroupKeeper> keeper) noexcept {
    try {
        std::thread([pid, keeper = std::move(keeper)]() mutable {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            keeper.reset();
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: take it now if it has ended; otherwise it stays a
        // zombie until this process ends, which is all that can be done.
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
    }
}

std::string groupLabel(const std::string& program, const std::vector<std::string>& args) {
    std::string label = baseName(program);
    const bool throughSudo = label == "sudo";
    for (const auto& a : args) {
        if (a.empty() || a.starts_with("-")) continue;
        if (throughSudo || a.ends_with(".sh")) label += " " + baseName(a);
        break;
    }
    return label;
}

std::string ChildExit::text() const {
    if (exited) return "exit status " + std::to_string(code);
    return "signal: " + signalText(signal);
}

Result<std::string> lookPath(const std::string& name, const std::vector<std::string>* environment) {
    if (name.find('/') != std::string::npos) return name;
    std::string path;
    if (environment) {
        for (const auto& kv : *environment)
            if (kv.rfind("PATH=", 0) == 0) {
                path = kv.substr(5);
                break;
            }
    } else if (const char* ours = std::getenv("PATH")) {
        path = ours;
    }
    if (!name.empty() && !path.empty()) {
        size_t begin = 0;
        // Splits at colons and keeps empty parts: "/usr/bin::/bin" gives "/usr/bin" (begin 0, end
        // 8), then "" (9, 9), tried as ".", then "/bin" from 10, where no colon is left and the
        // loop ends.
        for (;;) {
            size_t end = path.find(':', begin);
            std::string dir = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            std::string candidate = joinPath(dir.empty() ? "." : dir, name);
            if (isExecutableFile(candidate)) return candidate;
            if (end == std::string::npos) break;
            begin = end + 1;
        }
    }
    return Error("exec: \"" + name + "\": executable file not found in $PATH");
}

Result<std::vector<std::string>> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    for (const auto& [name, value] : extra) {
        // A "=" inside the name would move the point where the name ends, and a NUL would cut the
        // entry short once it is passed as a C string.
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
            return Error("invalid environment variable name");
        if (value.find('\0') != std::string::npos) return Error("environment variable value contains a NUL byte");
    }
    std::vector<std::string> env;
    // Position of each name in env, so that an override replaces its entry in place. With A=1 and
    // B=2 inherited, extra B=3 and C=4 give A=1, B=3, C=4; a name given twice in extra keeps the
    // last value.
    std::map<std::string, size_t> index;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        std::string name(kv.substr(0, kv.find('=')));
        if (index.count(name)) continue;  // the first of duplicates is the one getenv sees
        index[name] = env.size();
        env.emplace_back(kv);
    }
    for (const auto& [name, value] : extra) {
        std::string kv = name + "=" + value;
        if (auto it = index.find(name); it != index.end()) env[it->second] = std::move(kv);
        else {
            index[name] = env.size();
            env.push_back(std::move(kv));
        }
    }
    return env;
}

Result<std::shared_ptr<ChildProcess>> ChildProcess::start(const ChildOptions& o) {
    std::string program = o.program;
    if (o.searchPath) {
        auto found = lookPath(o.program, &o.environment);
        if (!found) return found.error();
        program = std::move(found).value();
    }
    SpawnSetup s;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (o.newSession) {
        flags |= POSIX_SPAWN_SETSID;  // a new session is a new group too, whose id is the child's pid
    } else if (o.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&s.attr, 0);  // a new group whose id is the child's pid
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);  // ignored signals of ours are not the child's
    posix_spawnattr_setflags(&s.attr, flags);

    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.fd < 0) return Error("open /dev/null: " + errnoText(errno));

    Fd stdinRead;
    if (o.stdinText) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + errnoText(errno));
        stdinRead.fd = fds[0];
        Fd stdinWrite(fds[1]);
        // Written before the child exists: nobody can close the read end under us.
        if (o.stdinText->size() > 65536) return Error("standard input text too long");
        size_t done = 0;
        while (done < o.stdinText->size()) {
            ssize_t n = ::write(stdinWrite.fd, o.stdinText->data() + done, o.stdinText->size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error("write standard input: " + errnoText(errno));
            }
            done += static_cast<size_t>(n);
        }
    }
    int in = o.stdinText ? stdinRead.fd : devNull.fd;
    int out = o.stdoutFd >= 0 ? o.stdoutFd : devNull.fd;
    int err = o.stderrFd >= 0 ? o.stderrFd : devNull.fd;
    posix_spawn_file_actions_adddup2(&s.actions, in, 0);
    posix_spawn_file_actions_adddup2(&s.actions, out, 1);
    posix_spawn_file_actions_adddup2(&s.actions, err, 2);
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (!o.workDir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, o.workDir.c_str());

    std::vector<std::string> argStore;
    argStore.reserve(o.args.size() + 1);
    argStore.push_back(program);
    argStore.insert(argStore.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = o.environment;
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
    if (rc != 0) {
        std::string what = program;
        if (!o.workDir.empty() && ::access(o.workDir.c_str(), X_OK) != 0) what = "chdir " + o.workDir;
        return Error("start " + what + ": " + errnoText(rc));
    }
    auto child = std::make_shared<ChildProcess>(pid, o.ownProcessGroup || o.newSession);
    // A detached child is meant to outlive us; a job's group is not.
    if (o.ownProcessGroup && !o.newSession) {
        auto keeper = GroupKeeper::start(pid, groupLabel(program, o.args));
        if (!keeper) {
            (void)child->signalGroup(SIGKILL);
            (void)child->wait();
            return keeper.error();
        }
        child->keeper_ = std::move(keeper).value();
    }
    return child;
}

Status ChildProcess::startDetached(ChildOptions options) {
    options.newSession = true;
    auto child = start(options);
    if (!child) return child.error();
    return {};  // the handle goes here, and with it the child to the reaper
}

ChildProcess::~ChildProcess() {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        keeper_.reset();  // before the reaping, as in wait
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        reapInBackground(pid_, std::move(keeper_));  // still running
    }
}

// kill takes a negative number as a process group. Holding mu_ over both the test and the call
// keeps wait from reaping in between, after which the number could belong to another process.
Status ChildProcess::signalGroup(int sig) {
    std::lock_guard lock(mu_);
    if (reaped_) return Error(errnoText(ESRCH));
    if (::kill(group_ ? -pid_ : pid_, sig) != 0) return Error(errnoText(errno));
    return {};
}

// mu_ is released before blocking, so signalGroup keeps working during the wait. If another thread
// reaps the child first, waitid fails with ECHILD and the loop ends.
void ChildProcess::waitUntilEnded() {
    {
        std::lock_guard lock(mu_);
        if (reaped_) return;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

ChildExit ChildProcess::wait() {
    std::lock_guard waitLock(waitMu_);
    {
        std::lock_guard lock(mu_);
        if (reaped_) return exit_;
    }
    // Wait for the end without reaping, so the process number stays ours until
    // signals can no longer be sent to it.
    waitUntilEnded();
    std::lock_guard lock(mu_);
    // Ended but not reaped: the group number is still ours while the keeper goes.
    keeper_.reset();
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    ChildExit e;
    if (r == pid_ && WIFEXITED(status)) {
        e.exited = true;
        e.code = WEXITSTATUS(status);
    } else if (r == pid_ && WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
    }
    exit_ = e;
    reaped_ = true;
    return exit_;
}

}  // namespace tarnwick
