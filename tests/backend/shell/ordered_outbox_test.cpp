#include "shell/ordered_outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

struct Event {
    std::string name;
    std::string text;
};

// Many threads emit while a consumer drains the way the window's main loop
// does: every event arrives once, whole, and per name in the order emitted.
TEST(OrderedOutbox, EventsFromManyThreadsArriveWholeAndInOrderPerName) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    OrderedOutbox<Event> outbox;
    std::mutex mu;
    std::condition_variable cv;
    int drainsAsked = 0;
    std::atomic<bool> producing{true};

    std::map<std::string, std::vector<std::string>> received;
    int drains = 0;
    std::thread consumer([&] {
        for (;;) {
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return drainsAsked > 0 || !producing; });
                if (drainsAsked == 0 && !producing) break;
                --drainsAsked;
            }
            ++drains;
            for (auto& e : outbox.take()) received[e.name].push_back(std::move(e.text));
        }
        for (auto& e : outbox.take()) received[e.name].push_back(std::move(e.text));
    });

    // Texts large enough and varied enough that a torn or mixed text shows.
    auto textFor = [](int t, int i) {
        return "thread " + std::to_string(t) + " #" + std::to_string(i) + "\n" +
               std::string(100 + (i % 7) * 300, char('a' + t)) + "\r\xe2\x9c\x93";
    };
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            // Two names per thread: one of its own, one shared by all.
            for (int i = 0; i < kPerThread; ++i) {
                std::string own = "CHANNEL_" + std::to_string(t);
                if (outbox.push({own, textFor(t, i)})) {
                    std::lock_guard lock(mu);
                    ++drainsAsked;
                    cv.notify_one();
                }
                if (outbox.push({"SHARED", std::to_string(t) + ":" + std::to_string(i)})) {
                    std::lock_guard lock(mu);
                    ++drainsAsked;
                    cv.notify_one();
                }
            }
        });
    }
    for (auto& p : producers) p.join();
    {
        std::lock_guard lock(mu);
        producing = false;
        cv.notify_one();
    }
    consumer.join();

    for (int t = 0; t < kThreads; ++t) {
        const auto& got = received["CHANNEL_" + std::to_string(t)];
        ASSERT_EQ(got.size(), size_t(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(got[i], textFor(t, i)) << "thread " << t << " event " << i;
    }
    // On the shared name, each thread's events keep their order among the others.
    const auto& shared = received["SHARED"];
    ASSERT_EQ(shared.size(), size_t(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& s : shared) {
        int t = std::stoi(s.substr(0, s.find(':')));
        int i = std::stoi(s.substr(s.find(':') + 1));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
    // Pushes while a drain is pending do not ask for another one.
    EXPECT_LT(drains, kThreads * kPerThread * 2);
}

TEST(OrderedOutbox, AsksForADrainOnlyWhenNoneIsPending) {
    OrderedOutbox<int> outbox;
    EXPECT_TRUE(outbox.push(1));
    EXPECT_FALSE(outbox.push(2));
    EXPECT_FALSE(outbox.push(3));
    auto first = outbox.take();
    EXPECT_EQ(std::vector<int>(first.begin(), first.end()), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(outbox.take().empty());
    EXPECT_TRUE(outbox.push(4));
    auto second = outbox.take();
    EXPECT_EQ(std::vector<int>(second.begin(), second.end()), (std::vector<int>{4}));
}

}  // namespace
}  // namespace tarnwick
