#include <gtest/gtest.h>

#include <atomic>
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
using testing::TempDir;
using testing::contains;
using testing::readFile;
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

// A second run of the same image finds the first through the image record's
// job id and cancels its child.
TEST_F(CancelRegistry, SecondRunOfTheSameImageCancelsTheFirstThroughTheRegistry) {
    auto first = app.cancel().registerJob("img");
    EXPECT_EQ(first.id.size(), 36u);
    putRecord("img", first.id);  // the job writes its id into the record

    writeFile(dir.file("job.sh"), "trap 'exit 130' INT\necho ready\nwhile :; do sleep 0.05; done\n");
    ChildJob childJob;
    childJob.shell = shell;
    childJob.logEvent = "LOG";
    childJob.logPath = dir.file("img.log");
    childJob.args = {dir.file("job.sh")};
    childJob.workDir = dir.path();
    childJob.environment = childEnvironment({}).value();
    childJob.startedLine = "[INFO] Build BSP image started.";
    childJob.cancelLine = "[INFO] Build BSP image cancelled by user";
    childJob.context = first.context;
    std::atomic<bool> ready = false;
    ChildJobHooks hooks;
    hooks.classify = [&](const std::string& text, logStream&) {
        if (text == "ready") ready = true;
    };
    ChildJobOutcome outcome;
    std::thread job([&] { outcome = runChildJob(childJob, hooks); });
    while (!ready) std::this_thread::sleep_for(5ms);

    auto second = app.cancel().registerJob("img");
    job.join();
    EXPECT_NE(second.id, first.id);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.exit.code, 130);
    EXPECT_FALSE(app.cancel().hasCancelAction(first.id));
    EXPECT_TRUE(app.cancel().hasCancelAction(second.id));
    EXPECT_FALSE(second.context->raised());
    std::string log = readFile(childJob.logPath);
    EXPECT_TRUE(contains(log, "] [INFO] Build BSP image cancelled by user\n"));
    EXPECT_TRUE(contains(log, "] [INFO] Send SIGINT command successfully\n"));
}

}  // namespace
}  // namespace tarnwick
