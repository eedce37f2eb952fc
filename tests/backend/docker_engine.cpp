#include "docker_engine.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace tarnwick::testing {
namespace {

bool onPath(const std::string& name) {
    return runProcess({"/bin/sh", "-c", "command -v " + name + " >/dev/null"}).exitCode == 0;
}

}  // namespace

DockerEngine::DockerEngine() {
    lockFd_ = ::open("/tmp/tarnwick-test-docker.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX);
    if (!onPath("docker")) unavailable_ = "no docker client on PATH";
    else if (!onPath("dockerd") && !answering()) unavailable_ = "no dockerd on PATH and no engine running";
}

DockerEngine::~DockerEngine() {
    stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

bool DockerEngine::answering() { return runProcess({"docker", "info", "--format", "{{.ServerVersion}}"}).exitCode == 0; }

std::string DockerEngine::start() {
    if (!unavailable_.empty()) return unavailable_;
    if (answering()) return "";
    if (dir_.empty()) {
        char tmpl[] = "/tmp/tarnwick-dockerd-XXXXXX";
        if (!::mkdtemp(tmpl)) return "no scratch folder";
        dir_ = tmpl;
    }
    const std::string log = dir_ + "/dockerd.log";
    std::vector<std::string> args = {"dockerd", "--bridge=none", "--iptables=false"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "dockerd", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "dockerd could not be started";
    pid_ = pid;
    for (int i = 0; i < 1200; ++i) {  // up to two minutes on a busy machine
        if (answering()) return "";
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "dockerd ended at start: " + readFile(log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    return "dockerd did not answer: " + readFile(log);
}

void DockerEngine::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string DockerEngine::image() {
    if (runProcess({"docker", "image", "inspect", kImage}).exitCode == 0) return kImage;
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
    for (const char* tool : {"sh", "ls", "cat", "echo", "sleep", "true"})
        std::filesystem::create_symlink("busybox", root.file(std::string("rootfs/bin/") + tool));
    auto tar = runProcess({"tar", "-C", root.file("rootfs"), "-cf", root.file("rootfs.tar"), "."});
    auto imported = runProcess({"docker", "import", root.file("rootfs.tar"), kImage});
    if (tar.exitCode != 0 || imported.exitCode != 0) {
        unavailable_ = "docker import failed: " + imported.err;
        return "";
    }
    return kImage;
}

}  // namespace tarnwick::testing
