/*
 * Gives a test exclusive use of a Docker engine, either one that already answers or a dockerd
 * started here as a child process. The constructor waits for a machine-wide lock and notes in
 * unavailable_ when client or engine is missing. start() then reuses or launches the engine, and
 * image() builds the test image through the docker client, so it needs an engine that answers.
 * pid_ is positive only while a child of ours is running, which is what stop() and the destructor
 * go by.
 */
#include "docker_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tarnwick::testing {
namespace {

// The program `name` as the shell finds it on PATH ("" when it does not).
std::string onPath(const std::string& name) {
    // A shell builtin or function is printed as a bare name, so only output that starts with a
    // slash counts as a program file.
    auto r = runProcess({"/bin/sh", "-c", "command -v " + name});
    if (r.exitCode != 0 || r.out.empty() || r.out[0] != '/') return "";
    return r.out.substr(0, r.out.find('\n'));
}

// The engine's program: on PATH, or where Debian puts it (a test run's PATH may
// lack the sbin folders).
std::string dockerdProgram() {
    if (std::string found = onPath("dockerd"); !found.empty()) return found;
    for (const char* p : {"/usr/sbin/dockerd", "/usr/bin/dockerd"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

}  // namespace

DockerEngine::DockerEngine() {
    // Under ctest every test carries the variable: "0" means ctest runs this one
    // beside the others, to wait here for the engine against its own time-out.
    if (const char* serialised = std::getenv("TARNWICK_ENGINE_SERIALISED");
        serialised && std::string(serialised) == "0")
        ADD_FAILURE() << "this test holds the Docker engine but ctest does not serialise it: add it to ENGINE_TESTS "
                         "in CMakeLists.txt";
    // O_CLOEXEC matters for the lock too: an flock belongs to the open file, and a dockerd that
    // inherited the descriptor would keep it locked after this process closed its own.
    lockFd_ = ::open("/tmp/tarnwick-test-docker.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX);
    if (onPath("docker").empty()) unavailable_ = "no docker client on PATH";
    else if (dockerdProgram().empty() && !answering()) unavailable_ = "no dockerd and no engine running";
}

DockerEngine::~DockerEngine() {
    // The engine ends before its folder goes and before the lock is released, so the next holder
    // does not meet an engine that is shutting down.
    stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

ProcessResult DockerEngine::docker(const std::vector<std::string>& args) {
    const std::string client = onPath("docker");
    // 127 is the shell's code for a command not found; being non-zero, it makes answering() false
    // when there is no client.
    if (client.empty()) return {127, "", "no docker client on PATH"};
    std::vector<std::string> argv = {client};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

bool DockerEngine::answering() { return docker({"info", "--format", "{{.ServerVersion}}"}).exitCode == 0; }

std::string DockerEngine::start() {
    if (!unavailable_.empty()) return unavailable_;
    if (answering()) return "";
    if (dir_.empty()) {
        char tmpl[] = "/tmp/tarnwick-dockerd-XXXXXX";
        if (!::mkdtemp(tmpl)) return "no scratch folder";
        dir_ = tmpl;
    }
    const std::string log = dir_ + "/dockerd.log";
    const std::string program = dockerdProgram();
    std::vector<std::string> args = {program, "--bridge=none", "--iptables=false"};
    // Built before the fork because allocating in the child is not async-signal-safe. The pointers
    // lead into args, which must stay unchanged until exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0) ::close(logFd);
        if (nullFd >= 0) ::close(nullFd);
        return "no log file for dockerd";
    }
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. Should the test
        // process die before it stops the engine, the engine goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; a changed parent pid
        // reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    if (pid < 0) return "dockerd could not be started";
    pid_ = pid;
    for (int i = 0; i < 1200; ++i) {  // up to two minutes on a busy machine
        if (answering()) return "";
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its pid may be reused and stop() must not signal
            // it.
            pid_ = -1;
            return "dockerd ended at start: " + readFile(log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    return "dockerd did not answer: " + readFile(log);
}

void DockerEngine::stop() {
    // kill() with 0 or -1 would reach a whole group or nearly every process.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string DockerEngine::image() {
    if (docker({"image", "inspect", kImage}).exitCode == 0) return kImage;
    std::string busybox;
    for (const char* p : {"/bin/busybox", "/usr/bin/busybox"})
        if (std::filesystem::exists(p)) busybox = p;
    if (busybox.empty()) {
        unavailable_ = "no busybox to make the test image from";
        return "";
    }
    TempDir root;
    std::filesystem::create_directories(root.file("rootfs/bin"));
    std::filesystem::copy_file(busybox, root.file("rootfs/bin/busybox"));
    // Busybox picks its tool by the name it is called with; the relative link target still
    // resolves inside the image.
    for (const char* tool : {"sh", "ls", "cat", "echo", "sleep", "true"})
        std::filesystem::create_symlink("busybox", root.file(std::string("rootfs/bin/") + tool));
    auto tar = runProcess({"/bin/tar", "-C", root.file("rootfs"), "-cf", root.file("rootfs.tar"), "."});
    auto imported = docker({"import", root.file("rootfs.tar"), kImage});
    if (tar.exitCode != 0 || imported.exitCode != 0) {
        unavailable_ = "docker import failed: " + imported.err;
        return "";
    }
    return kImage;
}

}  // namespace tarnwick::testing
