#pragma once
// Ctrl-C and termination requests of the command line. SIGINT, SIGTERM and
// SIGHUP are blocked in every thread of the process (children start with a
// clean mask) and taken by one watcher thread, which runs the cancel of the
// step now running, again and again until that step says it has ended: a job
// files its cancel only once it has started, and a cancel that came too early
// finds nothing to stop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::cli {

class Interrupts {
public:
    // Blocks the signals in the calling thread (call before any other thread
    // starts, so every thread inherits the mask) and starts the watcher.
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // The step now running and how to stop it; cleared by `stepEnded`.
    void stepStarted(std::function<void()> cancel);
    void stepEnded();
    // Whether a signal came.
    bool interrupted() const { return interrupted_.load(); }
    // The signal's number, 0 before one came.
    int signal() const { return signal_.load(); }

    // How long the watcher waits for the step to end before it cancels again.
    std::chrono::milliseconds retryEvery{250};

private:
    void watch();

    std::atomic<bool> interrupted_{false};
    std::atomic<int> signal_{0};
    std::mutex mu_;
    std::condition_variable changed_;
    std::function<void()> cancel_;
    unsigned long step_ = 0;  // counts the steps, so a wait knows its step has ended
    std::thread watcher_;
};

// The exit status of a command stopped by a signal: 128 and its number (130 for SIGINT).
inline int interruptedStatus(int signal) { return 128 + (signal ? signal : 2); }

}  // namespace tarnwick::cli
