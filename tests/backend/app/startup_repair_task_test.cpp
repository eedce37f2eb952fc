// The start-up repair as the window runs it: once, on a background task or on
// the first thread that needs it, and before any page call reads the records.
#include "app/startup_repair.h"

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bindings/operations.h"
#include "store_fixture.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using nlohmann::json;

TEST(StartupRepairTask, RunsTheWorkOnceWhicheverWayItIsAskedFor) {
    enum Step { Background, Finish };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool onCaller;  // the work ran on the test's own thread
    };
    const Case cases[] = {
        {"a call alone", {Finish}, true},
        {"a call, then the window's start", {Finish, Background, Finish}, true},
        {"the window's start, then calls", {Background, Finish, Finish}, false},
        {"the window's start twice", {Background, Background, Finish}, false},
    };
    for (const auto& c : cases) {
        StartupRepairTask task;
        std::atomic<int> runs{0};
        std::thread::id ranOn;
        task.assign([&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        });
        EXPECT_FALSE(task.done()) << c.name;
        for (Step s : c.steps) s == Background ? task.startInBackground() : task.finish();
        EXPECT_TRUE(task.done()) << c.name;
        EXPECT_EQ(runs.load(), 1) << c.name;
        EXPECT_EQ(ranOn == std::this_thread::get_id(), c.onCaller) << c.name;
    }
}

// Calls that come while the background run is under way wait for its end.
TEST(StartupRepairTask, CallsDuringTheBackgroundRunWaitForItsEnd) {
    StartupRepairTask task;
    std::mutex mu;
    std::vector<std::string> events;
    auto note = [&](std::string e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
    };
    std::latch started(1), release(1);
    task.assign([&] {
        started.count_down();
        release.wait();
        note("repaired");
    });
    task.startInBackground();
    started.wait();
    constexpr int kCallers = 4;
    std::latch calling(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            calling.count_down();
            task.finish();
            note("answered");
        });
    std::thread notifier([&] {
        if (task.waitUntilDone(std::stop_token{})) note("answered");
    });
    calling.wait();
    EXPECT_FALSE(task.done());
    release.count_down();
    for (auto& t : callers) t.join();
    notifier.join();
    ASSERT_EQ(events.size(), size_t{kCallers + 2});
    EXPECT_EQ(events.front(), "repaired");
}

TEST(StartupRepairTask, WaitingStartsNothingAndEndsWhenStopped) {
    StartupRepairTask task;
    bool ran = false;
    task.assign([&] { ran = true; });
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(task.waitUntilDone(stop.get_token()));
    stopper.join();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(task.done());

    // Nothing given: nothing to wait for.
    StartupRepairTask none;
    EXPECT_TRUE(none.done());
    EXPECT_TRUE(none.waitUntilDone(std::stop_token{}));
    none.finish();
}

// A record a killed run left "Processing" is read through the page's calls only
// once the repair has made it an interrupted failure: when no one started the
// repair yet (the call does it) and when the window's start races the calls.
TEST(StartupRepairTask, PageCallsReadTheRecordsOnlyAfterTheRepair) {
    for (bool windowStarts : {false, true}) {
        testing::StoreFixture fx;
        store::DB& db = fx.db;
        testing::TempDir ws;
        RowMap left{{"unique_name", std::string("left")},
                    {"build_folder", std::string("left")},
                    {"workspace", ws.path()},
                    {"result", std::string("Processing")},
                    {"job_id", std::string("job-left")}};
        ASSERT_TRUE(db.CreateOrUpdateByUniName(db.table.BSP_IMAGE, left, "unique_name", "left").ok());
        AppOptions options;
        options.db = &db;
        App app(options);
        app.startupRepair().assign([&db] {
            repairInterruptedJobs(db);
            recheckCompletionMarkers(db);
        });

        constexpr int kCalls = 3;
        std::vector<Result<json>> answers(kCalls, Error("no answer"));
        std::latch go(1);
        std::vector<std::thread> calls;
        for (int i = 0; i < kCalls; ++i)
            calls.emplace_back([&, i] {
                go.wait();
                answers[i] = bindings::dispatch(app, "GetBspImage", json::array({"left"}));
            });
        go.count_down();
        if (windowStarts) app.startupRepair().startInBackground();
        for (auto& t : calls) t.join();

        for (const auto& answer : answers) {
            ASSERT_TRUE(answer.ok()) << answer.error().text();
            json record = json::parse(answer.value().get<std::string>());
            EXPECT_EQ(record["result"], "Failure") << windowStarts;
            EXPECT_EQ(record["interrupted"], 1) << windowStarts;
            EXPECT_EQ(record["job_id"], "") << windowStarts;
        }
        EXPECT_TRUE(testing::contains(fx.appLog(), "Update image processing status success.")) << windowStarts;
    }
}

}  // namespace
}  // namespace tarnwick
