#pragma once
// The order-keeping hand-over from any thread to the window's main thread:
// producers push, and the first push after a drain asks for one; the drain
// takes everything pushed so far, in push order. Per producer (and so per event
// name emitted from one thread) the order of pushes is the order of delivery.
#include <deque>
#include <mutex>
#include <utility>

namespace tarnwick {

template <class Item>
class OrderedOutbox {
public:
    // True when the caller must schedule a drain (none is pending).
    bool push(Item item) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(item));
        if (drainPending_) return false;
        drainPending_ = true;
        return true;
    }

    // Everything pushed so far, oldest first; the next push asks for a new drain.
    std::deque<Item> take() {
        std::lock_guard lock(mu_);
        std::deque<Item> out;
        out.swap(items_);
        drainPending_ = false;
        return out;
    }

private:
    std::mutex mu_;
    std::deque<Item> items_;
    bool drainPending_ = false;
};

}  // namespace tarnwick
