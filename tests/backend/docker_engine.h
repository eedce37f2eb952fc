#pragma once
// A real Docker engine for the tests whose subject is Docker. One test process
// at a time holds the engine (a lock file across processes); when no engine
// answers, the holder starts `dockerd --bridge=none --iptables=false` on the
// default socket and stops it again, by its own pid, when it lets go. An engine
// someone else started is used and never stopped. Containers run with
// `--network none` from a tiny image imported from a busybox root.
// Under ctest the tests that hold it run one at a time (RESOURCE_LOCK
// docker_engine, the list ENGINE_TESTS in CMakeLists.txt), so none spends its
// time-out waiting here for another of the same run; the lock file still keeps
// apart runs that share the machine.
#include <string>
#include <vector>

#include "test_support.h"

namespace tarnwick::testing {

class DockerEngine {
public:
    DockerEngine();
    ~DockerEngine();
    DockerEngine(const DockerEngine&) = delete;
    DockerEngine& operator=(const DockerEngine&) = delete;

    // Why there is no engine ("" when there is one); a test says it and skips.
    const std::string& unavailable() const { return unavailable_; }
    // Whether the engine is ours to stop.
    bool ours() const { return pid_ > 0; }
    // Whether `docker info` answers.
    static bool answering();
    // Runs the docker client (found on PATH) with `args`.
    static ProcessResult docker(const std::vector<std::string>& args);
    // Starts our engine when none answers; "" or why it could not.
    std::string start();
    // Stops our engine and waits for it to end.
    void stop();
    // The busybox image ("" when it could not be made; see unavailable()).
    std::string image();

    static constexpr const char* kImage = "tarnwick-test-busybox:latest";

private:
    int lockFd_ = -1;
    int pid_ = -1;
    std::string unavailable_;
    std::string dir_;
};

}  // namespace tarnwick::testing
