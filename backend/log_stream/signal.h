#pragma once
// A one-shot signal: raised once, observed by any number of threads. It serves
// as a job's cancellation context (raised by the job's cancel function) and as
// the done signal that tells an escalation the job has returned.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick {

class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Raises the signal; later calls do nothing. Watchers run on this thread,
    // after the state changed and outside the lock.
    void raise() {
        std::vector<std::function<void()>> run;
        {
            std::lock_guard lock(mu_);
            if (raised_) return;
            raised_ = true;
            flag_.store(true, std::memory_order_release);
            run.reserve(watchers_.size());
            for (auto& [id, w] : watchers_) run.push_back(std::move(w));
            watchers_.clear();
        }
        cv_.notify_all();
        for (auto& w : run) w();
    }

    bool raised() const { return flag_.load(std::memory_order_acquire); }

    void wait() const {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return raised_; });
    }

    // True when the signal was raised within `timeout`.
    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return raised_; });
    }

    // Calls `watcher` once when the signal is raised (at once if it already is).
    // A watcher must not outlive what it touches: capture weak or shared pointers,
    // or take it back with `unwatch`. Returns the number to take it back by.
    std::uint64_t watch(std::function<void()> watcher) {
        {
            std::lock_guard lock(mu_);
            if (!raised_) {
                watchers_.emplace_back(++lastWatch_, std::move(watcher));
                return lastWatch_;
            }
        }
        watcher();
        return 0;
    }

    // Forgets a watcher that has not run (a long-lived signal watched by many
    // short runs would otherwise collect them). A watcher that is running or has
    // run is not waited for.
    void unwatch(std::uint64_t id) {
        std::lock_guard lock(mu_);
        std::erase_if(watchers_, [id](const auto& w) { return w.first == id; });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool raised_ = false;
    std::atomic<bool> flag_{false};  // raised_ for lock-free polling
    std::uint64_t lastWatch_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> watchers_;
};

// A cancellation context of one run: raising it cancels the run.
using JobContext = Signal;

inline std::shared_ptr<JobContext> newJobContext() { return std::make_shared<JobContext>(); }

// The cancel function of a context: ends it; calling it again, or after the run
// ended, does nothing.
inline std::function<void()> cancelFuncOf(const std::shared_ptr<JobContext>& ctx) {
    return [ctx] { ctx->raise(); };
}

}  // namespace tarnwick
