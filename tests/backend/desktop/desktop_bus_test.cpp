// The desktop module against stand-ins on a bus of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "desktop/notifier.h"
#include "desktop/private_bus.h"
#include "desktop/sleep_inhibitor.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// An upper bound for a busy machine, not a delay.
constexpr auto kTimeout = std::chrono::milliseconds(20000);

TEST(SleepInhibitor, TakesTheLockAsAskedAndHoldsItUntilReset) {
    testing::PrivateBus bus;
    testing::StandInLogind logind(bus.address());
    auto lock = desktop::takeSleepInhibitor(bus.address(), {.why = "Build running: AS7-EVK"}, kTimeout);
    ASSERT_TRUE(lock) << lock.error().text();
    // Must be an assertion that ends the test, since front() on an empty list is undefined.
    ASSERT_EQ(logind.callCount(), 1u);
    auto call = logind.calls().front();
    EXPECT_EQ(call.what, "sleep:idle");
    EXPECT_EQ(call.who, "Tarnwick");
    EXPECT_EQ(call.why, "Build running: AS7-EVK");
    EXPECT_EQ(call.mode, "block");
    EXPECT_TRUE(lock.value().held());
    // Children started meanwhile must not inherit it.
    EXPECT_TRUE(::fcntl(lock.value().fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(logind.held(0));

    // Moving must neither close the descriptor nor leave a second owner: the lock is still held
    // after the move and gone after one reset.
    desktop::InhibitorLock moved = std::move(lock).value();
    EXPECT_TRUE(logind.held(0));
    moved.reset();
    EXPECT_FALSE(moved.held());
    EXPECT_TRUE(eventually([&] { return !logind.held(0); }));
}

TEST(SleepInhibitor, NoLogindAndNoBusAreErrors) {
    testing::PrivateBus bus;  // nobody owns login1 on it
    auto none = desktop::takeSleepInhibitor(bus.address(), {}, kTimeout);
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().text().find("org.freedesktop.login1"), std::string::npos) << none.error().text();

    testing::TempDir dir;
    // The path lies in a fresh temporary directory where no socket was ever made, so connecting
    // has to fail.
    auto noBus = desktop::takeSleepInhibitor("unix:path=" + dir.file("no-bus"), {}, kTimeout);
    EXPECT_FALSE(noBus);
}

TEST(Notifier, SendsTheNoticeAndHearsItsActionAndItsClose) {
    testing::PrivateBus bus;
    testing::StandInNotifications service(bus.address());
    // Declared before the notifier, whose callbacks hold references to them, so they outlive it.
    // Being atomic, they can be polled here while a callback stores from another thread.
    std::atomic<std::uint32_t> activated{0}, closed{0};
    desktop::Notifier notifier(
        bus.address(), [&](std::uint32_t id) { activated = id; }, [&](std::uint32_t id) { closed = id; });

    auto first = notifier.notify({"Build completed: AS7-EVK", "", "Show"}, kTimeout);
    ASSERT_TRUE(first) << first.error().text();
    auto second = notifier.notify({"Flash failed: AS7-EVK", "the body", ""}, kTimeout);
    ASSERT_TRUE(second) << second.error().text();

    auto calls = service.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, first.value());
    EXPECT_EQ(calls[0].appName, "Tarnwick");
    EXPECT_EQ(calls[0].icon, "tarnwick");
    EXPECT_EQ(calls[0].desktopEntry, "tarnwick");
    EXPECT_EQ(calls[0].summary, "Build completed: AS7-EVK");
    // The action list alternates key and label, so one button makes two entries, and an empty
    // label makes none.
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Show"}));
    EXPECT_EQ(calls[1].id, second.value());
    EXPECT_EQ(calls[1].body, "the body");
    EXPECT_TRUE(calls[1].actions.empty());

    // The action uses the second id and the close the first, so a mix-up of ids or of the two
    // callbacks would show.
    service.invokeAction(second.value(), "default");
    EXPECT_TRUE(eventually([&] { return activated == second.value(); }));
    service.closeNotice(first.value());
    EXPECT_TRUE(eventually([&] { return closed == first.value(); }));
}

TEST(Notifier, NoServiceIsAnErrorAndALaterServiceIsReached) {
    testing::PrivateBus bus;
    // Both callbacks are null, and the same notifier must recover after its first failure without
    // being built again.
    desktop::Notifier notifier(bus.address(), nullptr, nullptr);
    EXPECT_FALSE(notifier.notify({"Build completed", "", ""}, kTimeout));
    testing::StandInNotifications service(bus.address());
    auto id = notifier.notify({"Build completed", "", ""}, kTimeout);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(service.calls().size(), 1u);
}

}  // namespace
}  // namespace tarnwick
