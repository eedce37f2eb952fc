#pragma once
// A logind inhibitor lock: while its file descriptor is open, logind holds off
// what it names (here sleep and idle); closing it lets the machine sleep again.
#include <chrono>
#include <string>

#include "utilities/result.h"

namespace tarnwick::desktop {

class InhibitorLock {
public:
    InhibitorLock() = default;
    explicit InhibitorLock(int fd) : fd_(fd) {}
    ~InhibitorLock() { reset(); }
    InhibitorLock(InhibitorLock&& other) noexcept : fd_(other.release()) {}
    InhibitorLock& operator=(InhibitorLock&& other) noexcept;
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Closes the descriptor: the inhibitor is released.
    void reset();

private:
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int fd_ = -1;
};

struct InhibitRequest {
    std::string what = "sleep:idle";
    std::string who = "Tarnwick";
    std::string why;
    std::string mode = "block";
};

// Calls org.freedesktop.login1.Manager.Inhibit on the system bus at
// `systemBusAddress` (empty: the standard system bus). The descriptor is
// close-on-exec, so a job's children never keep the machine awake after it.
Result<InhibitorLock> takeSleepInhibitor(const std::string& systemBusAddress, const InhibitRequest& request,
                                         std::chrono::milliseconds timeout);

}  // namespace tarnwick::desktop
