/*
 * Backs the tests with helpers that change the test process's surroundings and put them back when
 * the object goes, plus free functions for files, processes and waiting. TempDir and EnvOverride
 * hold the state to undo, and StubCommands is built from the two. Environment and umask belong to
 * the whole process, so overlapping overrides must end in reverse order of creation. runProcess
 * reads the environment at the moment of the call and so passes on overrides then in force.
 * procStat relies on readFile giving empty text for a process that is gone.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnwick::testing {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make folders read-only; give rights back so they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Rights are added when a folder is visited, before the next increment tries to descend
        // into it. Links are passed over because permissions follows them and would change a
        // target outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The iterator visits only what is inside, so the top folder needs its own turn.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

EnvOverride::EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

// An empty old_ means the variable did not exist; one that was set to empty text comes back as
// empty text.
EnvOverride::~EnvOverride() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

namespace {
std::string pathBehind(const std::string& folder) {
    const char* rest = std::getenv("PATH");
    // Without a PATH the folder stands alone, as a trailing colon would add the current directory
    // to the search.
    return rest ? folder + ":" + rest : folder;
}
}  // namespace

// bin_ is declared before path_, so the folder exists when PATH is built and is removed only after
// PATH is restored.
StubCommands::StubCommands() : path_("PATH", pathBehind(bin_.path())) {}

void StubCommands::add(const std::string& name, const std::string& body) const {
    // Written beside and renamed into place: a shell reads its script as it
    // goes, so one running the old script must never see the new text.
    const std::string next = bin_.file("." + name + ".next");
    writeFile(next, "#!/bin/sh\n" + body);
    std::filesystem::permissions(next, std::filesystem::perms::owner_all);
    std::filesystem::rename(next, bin_.file(name));
}

UmaskOverride::UmaskOverride(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}

UmaskOverride::~UmaskOverride() { ::umask(static_cast<mode_t>(old_)); }

unsigned permissionBits(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& cwd, const std::string& stdinText) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v == "\x01unset") merged.erase(k);
        else merged[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // Pointers are taken only once envStrings is complete, since a growing vector would move its
    // strings.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec drops the child's spare pipe ends, while the dup2 copies on 0 to 2 stay open.
    // Otherwise the child would hold its own stdin's write end and never see end of input.
    if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // execve does not search PATH, so argv[0] must be a path; a relative one is resolved in
        // cwd. Failure shows as exit code 127.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // With the parent's write ends open, the reads below would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (!stdinText.empty()) {
        ssize_t n = write(inPipe[1], stdinText.data(), stdinText.size());
        (void)n;
    }
    close(inPipe[1]);
    ProcessResult r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    // Reached once both streams have closed, so a descendant still holding one delays the return.
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

std::optional<ProcStat> procStat(int pid) {
    std::string line = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces or parentheses, so fields are counted from the last
    // one: "42 (a) b) S 1 42 42" gives state S, parent 1, group 42, session 42.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    ProcStat st;
    if (!(rest >> st.state >> st.ppid >> st.pgrp >> st.session)) return std::nullopt;
    return st;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Checked before the clock, so the condition runs at least once even with a zero limit.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tarnwick::testing
