#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "bindings/operations.h"
#include "log_stream/job_runner.h"
#include "shell/test/test_shell.h"
#include "sqlite3/db.h"
#include "store_fixture.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::contains;
using testing::eventually;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

AppOptions withStore(store::DB* db) {
    AppOptions o;
    o.db = db;
    return o;
}

struct CancelRegistry : ::testing::Test {
    testing::StoreFixture store;  // a migrated store of its own, and the user-data folder
    TempDir dir;
    store::DB& db = store.db;
    App app{withStore(&store.db)};
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();

    void SetUp() override { app.startup(shell); }

    void putRecord(const std::string& name, const Value& jobId) {
        RowMap row{{"unique_name", name}, {"job_id", jobId}};
        ASSERT_TRUE(db.CreateOrUpdateByUniName(db.table.BSP_IMAGE, row, "unique_name", name).ok());
    }
};

TEST_F(CancelRegistry, FinalizeCancelCallsTheFiledFunctionOutsideTheLockAndUnfilesIt) {
    putRecord("img", std::string("job-1"));
    int calls = 0;
    // The function looks at the registry itself: it would deadlock under the lock.
    app.cancel().fileCancelAction("job-1", [&] {
        ++calls;
        EXPECT_TRUE(app.cancel().hasCancelAction("job-1"));
    });
    EXPECT_TRUE(app.cancel().FinalizeCancel("img", true));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(app.cancel().hasCancelAction("job-1"));
    // Already gone: nothing to call, still success.
    EXPECT_TRUE(app.cancel().FinalizeCancel("img", true));
    EXPECT_EQ(calls, 1);
}

TEST_F(CancelRegistry, FinalizeCancelWithoutCancelOnlyForgets) {
    putRecord("img", std::string("job-2"));
    int calls = 0;
    app.cancel().fileCancelAction("job-2", [&] { ++calls; });
    app.cancel().fileCancelAction("other", [&] { ++calls; });
    EXPECT_TRUE(app.cancel().FinalizeCancel("img", false));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(app.cancel().hasCancelAction("job-2"));
    EXPECT_TRUE(app.cancel().hasCancelAction("other"));
}

TEST_F(CancelRegistry, FinalizeCancelOutcomes) {
    putRecord("null-job", Value{});
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(app.cancel().FinalizeCancel("no-such-image", true));  // no record: nothing to do
    EXPECT_FALSE(app.cancel().FinalizeCancel("null-job", true));
    store::DB broken(dir.file("empty.db"), TARNWICK_BUILD_DIR);  // no tables: the query fails
    broken.Initial();
    App brokenApp{withStore(&broken)};
    EXPECT_FALSE(brokenApp.cancel().FinalizeCancel("img", true));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "job_id 不是字串\n")) << out;
    EXPECT_TRUE(contains(out, "QueryByUniName error: ")) << out;
}

TEST_F(CancelRegistry, CancelBuildAndDownloadLogTheirLineAndCancelThroughTheRecord) {
    putRecord("img", std::string("job-b"));
    int calls = 0;
    app.cancel().fileCancelAction("job-b", [&] { ++calls; });
    EXPECT_TRUE(app.cancel().CancelBuild("img"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(app.cancel().CancelDownload("no-record"));  // nothing to cancel: still true
    auto info = shell->infoLines();
    EXPECT_NE(std::find(info.begin(), info.end(), "CancelBuild by user: img"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "CancelDownload by user: no-record"), info.end());
}

TEST_F(CancelRegistry, SlotCancelsWithNothingRunningAnswerTrue) {
    EXPECT_TRUE(app.cancel().CancelFlash());
    EXPECT_TRUE(app.cancel().CancelFlashDetection());
    EXPECT_TRUE(app.cancel().CancelRemovableDeviceDetection());
    EXPECT_TRUE(app.cancel().CancelDockerDetection());
    EXPECT_TRUE(app.cancel().CancelDownloadWithResume());
}

TEST_F(CancelRegistry, EachSlotHoldsOneRunAndItsCancelOperationFiresIt) {
    using Slot = CancelSlot;
    using Registry = tarnwick::CancelRegistry;
    struct Case {
        Slot slot;
        bool (Registry::*cancel)();
    } cases[] = {
        {Slot::Flash, &Registry::CancelFlash},
        {Slot::FlashDetection, &Registry::CancelFlashDetection},
        {Slot::RemovableDeviceDetection, &Registry::CancelRemovableDeviceDetection},
        {Slot::DockerDetection, &Registry::CancelDockerDetection},
        {Slot::DownloadWithResume, &Registry::CancelDownloadWithResume},
    };
    for (const auto& c : cases) {
        auto first = app.cancel().claimCancelSlot(c.slot);
        EXPECT_FALSE(first->raised());
        auto second = app.cancel().claimCancelSlot(c.slot);  // a new run stops the one before
        EXPECT_TRUE(first->raised());
        EXPECT_FALSE(second->raised());
        EXPECT_TRUE((app.cancel().*c.cancel)());
        EXPECT_TRUE(second->raised());
        // The slot is empty now: the next run is not touched by an earlier cancel.
        auto third = app.cancel().claimCancelSlot(c.slot);
        EXPECT_FALSE(third->raised());
        // Slots are independent of each other.
        for (const auto& other : cases) {
            if (other.slot == c.slot) continue;
            EXPECT_TRUE((app.cancel().*other.cancel)());
        }
        EXPECT_FALSE(third->raised());
        EXPECT_TRUE((app.cancel().*c.cancel)());
    }
}

// A single-slot run with afterPrevious cancels the slot's holder and goes on
// only once that run has ended; a run that ends empties the slot only while it
// still holds it.
TEST_F(CancelRegistry, ASlotRunWaitsForTheRunItReplacedAndUnfilesOnlyItself) {
    using Registry = tarnwick::CancelRegistry;
    auto first =
        std::make_unique<Registry::SlotRun>(app.cancel().registerSlotRun(CancelSlot::Flash, {.afterPrevious = true}));
    const auto firstContext = first->context;
    std::atomic<bool> secondRegistered = false;
    std::unique_ptr<Registry::SlotRun> second;
    std::thread registering([&] {
        second = std::make_unique<Registry::SlotRun>(
            app.cancel().registerSlotRun(CancelSlot::Flash, {.afterPrevious = true}));
        secondRegistered = true;
    });
    ASSERT_TRUE(eventually([&] { return firstContext->raised(); }));  // the new run cancelled the first
    EXPECT_FALSE(secondRegistered) << "the new run went on while the first had not ended";
    first.reset();  // the first run ends
    registering.join();
    ASSERT_TRUE(secondRegistered);
    // The first run's end left the slot to the second: the page's cancel reaches it.
    EXPECT_FALSE(second->context->raised());
    EXPECT_TRUE(app.cancel().CancelFlash());
    EXPECT_TRUE(second->context->raised());

    // Without afterPrevious the new run goes on at once; the older one's end
    // does not empty the newer one's slot, and a run's end ends its context.
    auto older = std::make_unique<Registry::SlotRun>(app.cancel().registerSlotRun(CancelSlot::FlashDetection, {}));
    auto newer = app.cancel().registerSlotRun(CancelSlot::FlashDetection, {});
    EXPECT_TRUE(older->context->raised());
    older.reset();
    EXPECT_FALSE(newer.context->raised());
    EXPECT_TRUE(app.cancel().CancelFlashDetection());
    EXPECT_TRUE(newer.context->raised());
    auto context = [&] {
        auto ended = app.cancel().registerSlotRun(CancelSlot::RemovableDeviceDetection, {});
        return ended.context;
    }();
    EXPECT_TRUE(context->raised());
}

TEST_F(CancelRegistry, TheWindowsClosingEndsOnlyTheRunsThatAskedForIt) {
    auto detection = app.cancel().registerSlotRun(CancelSlot::FlashDetection, {.endWithWindow = true});
    auto flash = app.cancel().registerSlotRun(CancelSlot::Flash, {.afterPrevious = true});
    app.shutdown();  // the window has closed
    EXPECT_TRUE(detection.context->raised());
    EXPECT_FALSE(flash.context->raised());
    // One registered after the window has closed is ended at once.
    auto late = app.cancel().registerSlotRun(CancelSlot::RemovableDeviceDetection, {.endWithWindow = true});
    EXPECT_TRUE(late.context->raised());
}

TEST_F(CancelRegistry, CancelOperationsAreBoundForThePage) {
    for (const char* name : {"FinalizeCancel", "CancelBuild", "CancelDownload", "CancelFlash", "CancelFlashDetection",
                             "CancelRemovableDeviceDetection", "CancelDockerDetection", "CancelDownloadWithResume"})
        EXPECT_NE(bindings::findOperation(name), nullptr) << name;
    // The page's call reaches this App's registry: it fires the slot's run.
    auto flash = app.cancel().claimCancelSlot(CancelSlot::Flash);
    auto r = bindings::dispatch(app, "CancelFlash", nlohmann::json::array());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), true);
    EXPECT_TRUE(flash->raised());
}

// A script that holds the image folder while it runs (and says when another run
// was in it at the same time), until its SIGINT.
const std::string kFolderScript = std::string(
                                      "if ! mkdir claimed 2>/dev/null; then echo $$ >> overlaps; fi\n"
                                      "trap 'rmdir claimed 2>/dev/null; kill $idle; exit 130' INT\n") +
                                  testing::kReadyThenIdle;

ChildJob folderJob(const std::shared_ptr<Shell>& shell, const TempDir& dir, const std::shared_ptr<JobContext>& ctx) {
    ChildJob childJob;
    childJob.shell = shell;
    childJob.logEvent = "LOG";
    childJob.logPath = dir.file("img.log");
    childJob.args = {dir.file("job.sh")};
    childJob.workDir = dir.path();
    childJob.environment = childEnvironment({}).value();
    childJob.startedLine = "[INFO] Build BSP image started.";
    childJob.cancelLine = "[INFO] Build BSP image cancelled by user";
    childJob.context = ctx;
    return childJob;
}

// A second run of the same image stops the first, and starts only once the
// first has ended.
TEST_F(CancelRegistry, SecondRunOfTheSameImageStopsTheFirstAndWaitsForItsEnd) {
    writeFile(dir.file("job.sh"), kFolderScript);
    auto first = std::make_unique<tarnwick::CancelRegistry::RegisteredJob>(app.cancel().registerJob("img"));
    const std::string firstId = first->id;
    EXPECT_EQ(firstId.size(), 36u);
    putRecord("img", firstId);  // the job writes its id into the record
    ChildJob childJob = folderJob(shell, dir, first->context);
    std::atomic<bool> ready = false, firstEnded = false;
    ChildJobHooks hooks;
    hooks.classify = [&](const std::string& text, logStream&) {
        if (text == "ready") ready = true;
    };
    ChildJobOutcome outcome;
    std::thread job([&, registration = std::move(first)]() mutable {
        outcome = runChildJob(childJob, hooks);
        firstEnded = true;
        registration.reset();  // the run's end
    });
    ASSERT_TRUE(eventually([&] { return ready.load(); }));

    auto second = app.cancel().registerJob("img");
    EXPECT_TRUE(firstEnded);
    job.join();
    EXPECT_NE(second.id, firstId);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.exit.code, 130);
    EXPECT_FALSE(app.cancel().hasCancelAction(firstId));
    EXPECT_TRUE(app.cancel().hasCancelAction(second.id));
    EXPECT_FALSE(second.context->raised());
    std::string log = readFile(childJob.logPath);
    EXPECT_TRUE(contains(log, "] [INFO] Build BSP image cancelled by user\n"));
    EXPECT_TRUE(contains(log, "] [INFO] Send SIGINT command successfully\n"));
}

// The end of a run unfiles its own job id, never the id that the image record
// holds by then (a newer run's), which must stay cancellable.
TEST_F(CancelRegistry, EndOfARunUnfilesItsOwnIdOnly) {
    int newerCancelled = 0;
    std::string olderId;
    {
        auto older = app.cancel().registerJob("img");
        olderId = older.id;
        putRecord("img", olderId);
        EXPECT_TRUE(app.cancel().hasCancelAction(olderId));
        putRecord("img", std::string("job-newer"));
        app.cancel().fileCancelAction("job-newer", [&] { ++newerCancelled; });
    }  // the older run ends
    EXPECT_FALSE(app.cancel().hasCancelAction(olderId));
    EXPECT_TRUE(app.cancel().hasCancelAction("job-newer"));
    EXPECT_EQ(newerCancelled, 0);
    EXPECT_TRUE(app.cancel().CancelBuild("img"));
    EXPECT_EQ(newerCancelled, 1);
}

// Runs of one image started at the same moment: each stops the one before, and
// the folder never has two of them at once; one is left running and filed.
TEST_F(CancelRegistry, RunsOfOneImageStartedTogetherLeaveExactlyOneRunningAndFiled) {
    writeFile(dir.file("job.sh"), kFolderScript);
    constexpr int kRuns = 4;
    std::latch go(kRuns);
    std::array<std::string, kRuns> ids;
    std::array<std::shared_ptr<JobContext>, kRuns> contexts;
    std::array<std::atomic<bool>, kRuns> ready{}, ended{};
    std::array<ChildJobOutcome, kRuns> outcomes;
    std::mutex idMu;
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.emplace_back([&, i] {
            go.arrive_and_wait();
            auto registration = app.cancel().registerJob("img");
            {
                std::lock_guard lock(idMu);
                ids[i] = registration.id;
                contexts[i] = registration.context;
            }
            putRecord("img", registration.id);
            ChildJob childJob = folderJob(shell, dir, registration.context);
            ChildJobHooks hooks;
            hooks.classify = [&, i](const std::string& text, logStream&) {
                if (text == "ready") ready[i] = true;
            };
            outcomes[i] = runChildJob(childJob, hooks);
            ended[i] = true;
        });
    }
    auto count = [&](auto& flags) {
        int n = 0;
        for (auto& f : flags) n += f.load() ? 1 : 0;
        return n;
    };
    int last = -1;
    bool settled = eventually([&] {
        if (count(ended) != kRuns - 1) return false;
        for (int i = 0; i < kRuns; ++i)
            if (!ended[i] && ready[i]) last = i;
        return last >= 0;
    });
    EXPECT_TRUE(settled) << "ended: " << count(ended) << ", ready: " << count(ready);
    if (settled) {
        std::lock_guard lock(idMu);
        int filed = 0;
        for (const auto& id : ids) filed += app.cancel().hasCancelAction(id) ? 1 : 0;
        EXPECT_EQ(filed, 1);
        EXPECT_TRUE(app.cancel().hasCancelAction(ids[last]));
    }
    EXPECT_TRUE(app.cancel().CancelBuild("img"));  // the record names the last run
    if (!settled) {
        std::lock_guard lock(idMu);
        for (auto& ctx : contexts)
            if (ctx) ctx->raise();
    }
    for (auto& t : runs) t.join();
    for (int i = 0; i < kRuns; ++i) EXPECT_TRUE(outcomes[i].cancelled) << i;
    EXPECT_FALSE(std::filesystem::exists(dir.file("overlaps"))) << readFile(dir.file("overlaps"));
    for (const auto& id : ids) EXPECT_FALSE(app.cancel().hasCancelAction(id));
}

}  // namespace
}  // namespace tarnwick
