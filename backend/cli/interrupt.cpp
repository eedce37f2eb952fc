#include "cli/interrupt.h"

#include <pthread.h>
#include <signal.h>

namespace tarnwick::cli {
namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

Interrupts::Interrupts() {
    sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader that went away (`| head`) ends writing, not the program.
    ::signal(SIGPIPE, SIG_IGN);
    watcher_ = std::thread([this] { watch(); });
    watcher_.detach();  // blocked in sigwait until the process ends
}

Interrupts::~Interrupts() = default;

void Interrupts::stepStarted(std::function<void()> cancel) {
    std::function<void()> now;
    {
        std::lock_guard lock(mu_);
        cancel_ = std::move(cancel);
        ++step_;
        if (interrupted_) now = cancel_;
    }
    changed_.notify_all();
    if (now) now();  // a signal before the step began stops it at once
}

void Interrupts::stepEnded() {
    {
        std::lock_guard lock(mu_);
        cancel_ = nullptr;
        ++step_;
    }
    changed_.notify_all();
}

void Interrupts::watch() {
    const sigset_t set = watchedSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        signal_.store(sig);
        interrupted_.store(true);
        // Cancel the running step until it ends; a later signal is taken once
        // this one's step is over.
        std::unique_lock lock(mu_);
        while (cancel_) {
            const unsigned long step = step_;
            auto cancel = cancel_;
            lock.unlock();
            cancel();
            lock.lock();
            changed_.wait_for(lock, retryEvery, [&] { return step_ != step; });
        }
    }
}

}  // namespace tarnwick::cli
