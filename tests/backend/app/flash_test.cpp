/*
 * Runs flashes through the app with a simulated or replaced script and checks each outcome where
 * it shows: the returned result, the progress events and the job log. A table test of the line
 * classifier comes first. The fixture then prepares a folder, an image and a listed disk, and its
 * helpers read back events, log and recorded script runs. Tests that cancel or overlap flashes run
 * them on another thread and wait for a known log or info line before acting, so the order rests
 * on observed output and not on fixed sleeps.
 */
#include "app/flash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "app/build_fixture.h"
#include "fake_block_devices.h"
#include "platform_signal_unix/removable_disks.h"
#include "stub_disks.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::EnvOverride;
using testing::readFile;
using testing::splitLines;
using testing::TempDir;
using testing::writeFile;

// The classifier keeps no state of its own: percent and marker of the previous line are passed in.
// The first number wins, so a line naming 7% and then 9% gives 7, and the space after the colon is
// optional. A line without a number keeps the old percent (17 stays 17), while either marker sets
// it to 100, from 95 as well as from 3.
TEST(ProcessFlashLog, MarkersProgressAndTheCarriedMarker) {
    struct Case {
        std::string line;
        // The marker is 0 until one is seen, 2 after "[SUCCESS]" and 1 after "[ERROR]".
        int lastPercent, lastMarker;
        FlashResult want;
    } cases[] = {
        {"Flash Progress: 42% writing", 10, 0, {"Flash Progress: 42% writing", 42, "Flashing...", 0}},
        {"Flash Progress:7% then Flash Progress: 9%",
         0,
         0,
         {"Flash Progress:7% then Flash Progress: 9%", 7, "Flashing...", 0}},
        {"no number", 17, 0, {"no number", 17, "Flashing...", 0}},
        {"[SUCCESS] Flash completed.", 95, 0, {"[SUCCESS] Flash completed.", 100, "Flash Completed", 2}},
        // after a marker, a plain line carries it
        {"[INFO] power-cycle the board", 100, 2, {"[INFO] power-cycle the board", 100, "Flashing...", 2}},
        {"[ERROR] late failure", 100, 2, {"[ERROR] late failure", 100, "Flash Failed", 1}},
        // "[ERROR]" wins in one line, in either order
        {"[SUCCESS] but [ERROR]", 3, 0, {"[SUCCESS] but [ERROR]", 100, "Flash Failed", 1}},
        {"[ERROR] but [SUCCESS]", 3, 0, {"[ERROR] but [SUCCESS]", 100, "Flash Failed", 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(processFlashLog(c.line, c.lastPercent, c.lastMarker), c.want) << c.line;
}

// progress() picks events by this name, so flash() has to pass the same one.
constexpr const char* kProgress = "FLASH_STREAM_CHANNEL";
constexpr const char* kLog = "FLASH_LOG_STREAM_CHANNEL";

// Members are initialised in the order they are declared, and the order matters: records must
// exist before record takes a path from it, and flashDir before flashProduct() reads it for p.
struct Flash : testing::BuildFixture {
    TempDir flashDir;
    TempDir records;
    EnvOverride record{"TARNWICK_DEMO_RECORD", records.file("runs.jsonl")};
    ProductInfo p = flashProduct();
    std::string image;

    // The folder name contains spaces, so the folder, image and log paths used in these tests
    // contain them too.
    ProductInfo flashProduct() {
        ProductInfo q = product();
        q.FlashDir = flashDir.path();
        q.BuildFolder = "Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_all_all";
        return q;
    }
    // Worked out from p at each call, so a test that changes p.BuildFolder moves this folder and
    // the log path with it. The image member keeps the path it got in SetUp.
    std::string folder() { return joinPath(p.FlashDir, p.BuildFolder); }
    std::string logPath() { return joinPath(folder(), p.BuildFolder + "_flash.log"); }
    // The disk the tests flash to, as the block-device tool lists it.
    testing::StubDisks diskTool;
    // Lists sdz because it is the default target of flash(), and a disk missing from the listing
    // is refused. A failed ASSERT here keeps the test body from running without its folder.
    void SetUp() override {
        BuildFixture::SetUp();
        diskTool.list({"sdz disk 1 31890132172"});
        ASSERT_TRUE(makeDirs(folder(), 0777));
        image = joinPath(folder(), "image.img");
        writeFile(image, "image bytes");
    }

    // Returns only when the job has ended, so tests that act during a flash call it on another
    // thread. An error result and a value are different things: the value can be true although the
    // events report a failed flash.
    Result<bool> flash(App& app, const std::string& password = "pw", const std::string& target = "/dev/sdz") {
        return app.flash().FlashImage(kProgress, kLog, image, password, p, target, "flash");
    }
    // Rebuilds the events from their JSON in the order they were sent. The list is a temporary, so
    // progress().back() has to be used within the same expression, and it needs at least one
    // event.
    std::vector<FlashResult> progress() {
        std::vector<FlashResult> out;
        for (const auto& e : shell->eventsNamed(kProgress)) {
            auto j = nlohmann::json::parse(e.text);
            out.push_back({j["message"], j["percent"], j["status"], j["prestatus"]});
        }
        return out;
    }
    // Searches the whole history, for events that others may have followed.
    bool sent(const FlashResult& r) {
        for (const auto& e : progress())
            if (e == r) return true;
        return false;
    }
    // Replaces the script on the simulated server. A flash picks it up when it next fetches its
    // scripts; one already running keeps the script it started with.
    void serveFlashScript(const std::string& body) { serveFile("Aster", "aster_as7_yocto", "/flash.sh", body); }
    // A missing record file means that no script has recorded a run, which is how tests show that
    // the script never started. The short scripts given to serveFlashScript() in these tests write
    // no record, so their runs do not appear here.
    std::vector<nlohmann::json> runs(const std::string& script = "flash.sh") {
        std::vector<nlohmann::json> out;
        if (!pathExists(records.file("runs.jsonl"))) return out;
        for (const auto& l : splitLines(readFile(records.file("runs.jsonl")))) {
            // An empty piece is not JSON, and parsing it would throw.
            if (l.empty()) continue;
            auto j = nlohmann::json::parse(l);
            if (j["script"] == script) out.push_back(j);
        }
        return out;
    }
    // Polled from the test thread while the job runs, when the log may not exist yet, hence the
    // check before reading.
    bool logHas(const std::string& text) { return pathExists(logPath()) && contains(readFile(logPath()), text); }
};

TEST_F(Flash, SimulatedFlashSucceedsEndToEndWithoutLeakingThePassword) {
    // Long and unusual, so that finding it in a file points to a leak; a short one such as "pw"
    // could turn up by chance.
    const std::string password = "pw-Flash-Secret-2718";
    writeFile(logPath(), "an earlier flash's log\n");
    auto app = makeBuildApp();
    auto r = flash(*app, password);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r.value());

    auto lines = logLines(logPath());
    EXPECT_FALSE(hasLine(lines, "an earlier flash")) << "the job log starts empty";
    EXPECT_TRUE(hasLine(lines, "[INFO] Flash on device started."));
    // The same command text must reach both the job log and the app log. It shows every argument
    // but no password, which the script gets by another way, as its run record shows below.
    const std::string execute = "Execute script: /bin/bash " + joinPath(folder(), "flash.sh") + " -t " + folder() +
                                " -i " + image + " -m as7_evk_kirkstone_2g.xml -r 2GB -s /dev/sdz -o flash";
    EXPECT_TRUE(hasLine(lines, execute));
    EXPECT_TRUE(contains(readFile(userData.file("app.log")), execute));
    EXPECT_TRUE(hasLine(lines, "[SUCCESS] Flash completed."));
    for (const std::string& info :
         {std::string("Storage Type: /dev/sdz"), "buildFolderPath: " + folder(), std::string(20, '=')}) {
        bool found = false;
        // Whole lines are compared here, so the separator must be exactly 20 characters long.
        for (const auto& l : shell->infoLines()) found |= l == info;
        EXPECT_TRUE(found) << info;
    }

    auto events = progress();
    ASSERT_GE(events.size(), 3u);
    // Each change is sent once: redraws of one percent are classified once each
    // and the copy that becomes permanent is not sent again.
    for (size_t i = 1; i < events.size(); ++i) {
        // The message is left out of the comparison: two neighbouring events with equal percent,
        // status and marker count as a repeat even if their texts differ.
        EXPECT_FALSE(events[i].Percent == events[i - 1].Percent && events[i].Status == events[i - 1].Status &&
                     events[i].PreStatus == events[i - 1].PreStatus)
            << "sent twice: " << events[i].Message;
        // Holds for a flash that succeeds; one that ends with a non-zero exit sends a last event
        // at 0.
        EXPECT_GE(events[i].Percent, events[i - 1].Percent);
    }
    std::set<int> percents;
    for (const auto& e : events) {
        // Only lines before the marker are counted, because a plain line after it also reads
        // "Flashing..." at 100. The insert reports false when a percent was already seen, even if
        // the two events were not neighbours.
        if (e.Status == "Flashing..." && e.PreStatus == 0) {
            EXPECT_TRUE(percents.insert(e.Percent).second) << e.Percent;
        }
    }
    EXPECT_TRUE(percents.count(57));
    EXPECT_TRUE(sent({"[SUCCESS] Flash completed.", 100, "Flash Completed", 2}));
    // The line after the marker is still classified and carries it.
    EXPECT_EQ(events.back(),
              (FlashResult{"[INFO] Remove the recovery jumper and power-cycle the board.", 100, "Flashing...", 2}));

    auto run = runs();
    ASSERT_EQ(run.size(), 1u);
    // The record says only that a password was present, not what it was, so the record file can be
    // searched for the secret as well.
    EXPECT_EQ(run[0]["password"], "set");
    EXPECT_EQ(run[0]["cwd"], folder());
    expectSecretNowhere(password, {flashDir.path(), work.path(), userData.path(), records.path()});
}

TEST_F(Flash, AFlashToAListedRemovableDiskWritesTheImageIntoIt) {
    // The stub tool lists a stick; the simulated script writes "the disk",
    // a plain file standing for it.
    TempDir disks;
    testing::StubDisks stubs;  // lists a stick
    stubs.list({"sdz disk 1 31890132172"});
    EnvOverride disksDir("TARNWICK_DEMO_DISKS", disks.path());
    // Starts empty, so the bytes found afterwards were written by this flash. The file bears the
    // device's name without "/dev/".
    writeFile(disks.file("sdz"), "");
    RemovableDisks found = platformGetRemovableDisks();
    ASSERT_FALSE(found.error);
    ASSERT_EQ(found.disks.size(), 1u);
    auto app = makeBuildApp();
    // The target is taken from the listing and not spelled out, so the form in which disks are
    // listed must be one the flash accepts.
    auto r = flash(*app, "pw", found.disks[0].Device);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(readFile(disks.file("sdz")), "image bytes");
    // 11 is the length of "image bytes", which SetUp wrote into the image.
    EXPECT_TRUE(hasLine(logLines(logPath()), "[INFO] Wrote 11 bytes to /dev/sdz"));
    EXPECT_EQ(progress().back().PreStatus, 2);
}

// Follows the marker through a whole run: 0 at 60%, 2 at "[SUCCESS]", still 2 on the plain line,
// then 1 at "[ERROR]". The returned value depends on the script's exit and stays true, so the
// failure can be seen only in the events.
TEST_F(Flash, ALaterErrorTurnsACompletedFlashIntoAFailure) {
    serveFlashScript(
        "echo 'Flash Progress: 60%'\necho '[SUCCESS] written'\necho 'verifying'\necho '[ERROR] verify failed'\n");
    auto app = makeBuildApp();
    auto r = flash(*app);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value()) << "the script exited normally";
    auto events = progress();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (FlashResult{"Flash Progress: 60%", 60, "Flashing...", 0}));
    EXPECT_EQ(events[1], (FlashResult{"[SUCCESS] written", 100, "Flash Completed", 2}));
    EXPECT_EQ(events[2], (FlashResult{"verifying", 100, "Flashing...", 2}));
    EXPECT_EQ(events[3], (FlashResult{"[ERROR] verify failed", 100, "Flash Failed", 1}));
}

// The script exits with zero, but a marker was seen, so no "Unexpected exit failure" event is
// added and the script's own line stays the last one.
TEST_F(Flash, ALineWithBothMarkersIsAFailure) {
    serveFlashScript("echo '[SUCCESS] partly [ERROR] partly'\n");
    auto app = makeBuildApp();
    ASSERT_TRUE(flash(*app));
    EXPECT_EQ(progress().back(), (FlashResult{"[SUCCESS] partly [ERROR] partly", 100, "Flash Failed", 1}));
}

// With no marker by the end, the job sends a failure event of its own at 100 with marker 1. The
// returned value is still true, because the script's exit was normal.
TEST_F(Flash, ExitZeroWithoutAMarkerIsAnUnexpectedFailure) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "flash:nomarker");
    auto app = makeBuildApp();
    auto r = flash(*app);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value());
    EXPECT_EQ(progress().back(), (FlashResult{"Unexpected exit failure", 100, "Flash Failed", 1}));
    EXPECT_TRUE(hasLine(logLines(logPath()), "[Error] Flash image failed. Unexpected exit."));
}

TEST_F(Flash, ANonZeroExitIsTheError) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "flash:exit");
    auto app = makeBuildApp();
    auto r = flash(*app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Error during command execution: exit status 3");
    // The closing event of a failed exit goes back to percent 0 and marker 0, unlike a failure
    // found in a line, which has 100 and 1. The exit status is given in the result and the logs,
    // not in this event.
    EXPECT_EQ(progress().back(), (FlashResult{"Flash Failed", 0, "Flash Failed", 0}));
    EXPECT_TRUE(hasLine(logLines(logPath()), "[Error] Error during command execution: exit status 3"));
    bool logged = false;
    for (const auto& l : shell->errorLines()) logged |= l == "Error during command execution: exit status 3";
    EXPECT_TRUE(logged);
}

TEST_F(Flash, CancelDuringTheRunStopsTheScriptAndSendsBothRecords) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "flash:hang");
    auto app = makeBuildApp();
    // The future is declared after app, and its destructor waits for the flash, so app outlives
    // the job even if an ASSERT leaves the test early.
    auto run = std::async(std::launch::async, [&] { return flash(*app); });
    // This line in the log proves that the script is running, so the cancel has to stop a process
    // and not just a job still preparing.
    ASSERT_TRUE(testing::eventually([&] { return logHas("Waiting for a signal"); }));
    EXPECT_TRUE(app->cancel().CancelFlash());
    auto r = run.get();
    ASSERT_FALSE(r);
    // Only the beginning is compared; the rest depends on how the script ended.
    EXPECT_TRUE(r.error().text().starts_with("Error during command execution: ")) << r.error().text();
    auto lines = logLines(logPath());
    EXPECT_TRUE(hasLine(lines, "[INFO] Flash cancelled by user"));
    EXPECT_TRUE(hasLine(lines, "[INFO] Send SIGINT command successfully"));
    expectCancelledEndReadsAsInfo(lines);
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    // The cancel event comes first and keeps the percent reached, 40, with marker 1. The general
    // event for a failed command follows with 0 and 0, so a reader of the last event alone would
    // not learn of the cancel.
    EXPECT_EQ(events[events.size() - 2], (FlashResult{"Flash cancelled by user", 40, "Flash Failed", 1}));
    EXPECT_EQ(events.back(), (FlashResult{"Flash Failed", 0, "Flash Failed", 0}));
}

TEST_F(Flash, CancelDuringScriptSynchronisationStartsNoScript) {
    // The listing request is held long enough for the cancel to arrive while
    // the scripts are being brought.
    demo.fault({{"match", "recursionLevel=Full"}, {"delay", 8}, {"times", 1}});
    auto app = makeBuildApp();
    auto run = std::async(std::launch::async, [&] { return flash(*app); });
    // There is no script output to wait for at this stage, so the sign that fetching has begun is
    // taken from the shell's info lines.
    ASSERT_TRUE(testing::eventually([&] {
        for (const auto& l : shell->infoLines())
            if (l.starts_with("fetching file: ")) return true;
        return false;
    }));
    EXPECT_TRUE(app->cancel().CancelFlash());
    auto r = run.get();
    ASSERT_FALSE(r);
    // No command was started, so the error is the cancel itself, without the "Error during command
    // execution" prefix. The last event is likewise the cancel's, at 0 because no progress had
    // been made.
    EXPECT_EQ(r.error().text(), "Flash cancelled by user");
    EXPECT_TRUE(runs().empty()) << "flash.sh ran";
    auto lines = logLines(logPath());
    EXPECT_TRUE(hasLine(lines, "[INFO] Flash cancelled by user"));
    EXPECT_FALSE(hasLine(lines, "Execute script"));
    EXPECT_EQ(progress().back(), (FlashResult{"Flash cancelled by user", 0, "Flash Failed", 1}));
}

TEST_F(Flash, ASecondFlashCancelsTheFirstAndStartsAfterItsEnd) {
    // The first run's script waits for a signal; the second run fetches the
    // simulator's own script again and succeeds.
    const std::string simulated = served("Aster", "aster_as7_yocto", "/flash.sh");
    // The loop ends only by a signal, so the first flash cannot finish by itself before the second
    // one arrives.
    serveFlashScript("echo 'Flash Progress: 40%'\necho 'Waiting for a signal'\nwhile :; do sleep 0.1; done\n");
    auto app = makeBuildApp();
    auto first = std::async(std::launch::async, [&] { return flash(*app); });
    ASSERT_TRUE(testing::eventually([&] { return logHas("Waiting for a signal"); }));
    // Swapped only after the first script was seen running; any earlier, the first flash might
    // have fetched the script meant for the second.
    serveFlashScript(simulated);
    // No cancel is called here: starting the second flash is what ends the first.
    auto second = std::async(std::launch::async, [&] { return flash(*app); });
    auto r1 = first.get();
    ASSERT_FALSE(r1);
    auto r2 = second.get();
    ASSERT_TRUE(r2) << r2.error().text();
    EXPECT_TRUE(r2.value());
    // The log was emptied after the first had written its last line.
    auto lines = logLines(logPath());
    EXPECT_FALSE(hasLine(lines, "cancelled by user"));
    EXPECT_FALSE(hasLine(lines, "Waiting for a signal"));
    EXPECT_TRUE(hasLine(lines, "[SUCCESS] Flash completed."));
    // Looked up in the whole history because the second flash's events come after it.
    EXPECT_TRUE(sent({"Flash cancelled by user", 40, "Flash Failed", 1}));
    EXPECT_TRUE(sent({"[SUCCESS] Flash completed.", 100, "Flash Completed", 2}));
}

// CancelFlash() answers true even with nothing to stop, and the request is not kept for later:
// both flashes must run to their success, leaving two run records and no error line.
TEST_F(Flash, CancelFlashWithoutARunningFlashDoesNothing) {
    auto app = makeBuildApp();
    EXPECT_TRUE(app->cancel().CancelFlash());
    ASSERT_TRUE(flash(*app));
    // A cancel after the flash ended reaches no later flash.
    EXPECT_TRUE(app->cancel().CancelFlash());
    auto r = flash(*app);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value());
    for (const auto& e : progress()) EXPECT_NE(e.Message, "Flash cancelled by user");
    EXPECT_EQ(progress().back().PreStatus, 2);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_TRUE(shell->errorLines().empty());
}

TEST_F(Flash, APasswordAnEnvironmentCannotCarryStopsBeforeTheScript) {
    auto app = makeBuildApp();
    // The length is given because a string built from the literal alone would end at the zero byte
    // and be just "pw". An environment value also ends at the first zero byte, so this password
    // could not be passed on whole.
    auto r = flash(*app, std::string("pw\0x", 4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Set environment variable failed");
    EXPECT_TRUE(hasLine(logLines(logPath()), "Error setting environment variable"));
    EXPECT_EQ(progress().back(), (FlashResult{"Set environment variable failed", 0, "Flash Failed", 1}));
    EXPECT_TRUE(runs().empty());
}

TEST_F(Flash, AMissingImageFolderStopsAtTheListingCache) {
    // folder() now names a directory that was never made, while the image still exists in the old
    // one. The job fails at the first file it writes there, the cached listing, before a script is
    // run.
    p.BuildFolder = "not there";
    auto app = makeBuildApp();
    auto r = flash(*app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Failed to write Azure repo directory file: open " +
                                    joinPath(folder(), "repoDirPath.json") + ": No such file or directory");
    EXPECT_TRUE(runs().empty());
}

TEST_F(Flash, ABuildFlowFlashesTheImageNamedByTheBuildsResultFile) {
    ProductInfo built = product();
    auto app = makeBuildApp();
    auto b = app->build().BuildImage("BUILD_STREAM_x", "BUILD_LOG_STREAM_x", "pw", "", built);
    ASSERT_TRUE(b) << b.error().text();
    auto result = nlohmann::json::parse(readFile(joinPath(folderOf(built), built.BuildFolder + ".json")));
    // The image path is read from the result file the build wrote in its own folder, so this also
    // checks that the build's output can be handed straight to a flash.
    const std::string builtImage = result["ImagePath"];
    ASSERT_TRUE(pathExists(builtImage));
    auto r = app->flash().FlashImage(kProgress, kLog, builtImage, "pw", built, "eMMC", "build+flash");
    ASSERT_TRUE(r) << r.error().text();
    // With "build+flash" the log belongs in the build folder, under the same naming pattern as in
    // the flash directory.
    const std::string buildLog = joinPath(folderOf(built), built.BuildFolder + "_flash.log");
    EXPECT_TRUE(
        hasLine(logLines(buildLog), "-i " + builtImage + " -m as7_evk_kirkstone_2g.xml -r 2GB -s eMMC -o build+flash"));
    EXPECT_EQ(progress().back().PreStatus, 2);
    EXPECT_FALSE(pathExists(joinPath(folder(), p.BuildFolder + "_flash.log"))) << "not the flash directory";
}

// The flash job's own look at the target, just before the script would write.
TEST_F(Flash, ATargetThatIsNotARemovableDiskNowIsRefusedBeforeTheScript) {
    testing::FakeSys sys;
    sys.disk("vda");
    sys.partition("vda", "vda1");
    sys.disk("sdz");
    sys.disk("sdy");
    sys.disk("sdx");
    sys.partition("sdx", "sdx1");
    // The listing and the fake system differ on purpose: sdz exists in the system but is not
    // listed, and loop3 is listed but is no disk. Use by the system is reported first, so the
    // partition vda1 gets that error and not the one about whole disks. A disk also answers for
    // its partitions: vda is refused for vda1 and sdx for sdx1.
    diskTool.list({"vda disk 0 274877906944", "vda1 part 0 274876858368", "sdy disk 1 31890132172",
                   "sdx disk 1 31890132172", "loop3 loop 0 1000000"});
    const DiskUseSources src =
        sys.sources("/dev/vda1 / ext4 rw 0 0\n/dev/sdx1 /home ext4 rw 0 0\n",
                    "Filename\tType\tSize\tUsed\tPriority\n/dev/sdy partition 1 0 -2\n", sys.dir.path());
    struct Case {
        std::string target, error;
    } cases[] = {
        {"/dev/vda", "flash target /dev/vda holds the running system (/, /boot, /home or swap)"},
        {"/dev/vda1", "flash target /dev/vda1 holds the running system (/, /boot, /home or swap)"},
        {"/dev/sdy", "flash target /dev/sdy holds the running system (/, /boot, /home or swap)"},  // swap
        {"/dev/sdx", "flash target /dev/sdx holds the running system (/, /boot, /home or swap)"},  // /home
        {"/dev/loop3", "flash target /dev/loop3 is not a removable whole disk"},
        {"/dev/sdz", "flash target /dev/sdz is not a removable whole disk"},  // pulled out since it was listed
        {"/etc/passwd", "flash target /etc/passwd is not a removable whole disk"},
    };
    for (const auto& c : cases) {
        auto app = makeBuildApp();
        // Set before the flash, so that the target is judged by the made-up mount and swap tables.
        app->flash().diskSources = src;
        auto r = flash(*app, "pw", c.target);
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_TRUE(hasLine(logLines(logPath()), "[ERROR] " + c.error)) << c.target;
        EXPECT_EQ(progress().back(), (FlashResult{c.error, 0, "Flash Failed", 1})) << c.target;
        // The record file is not emptied between cases, so a run in any earlier case would show
        // here too; the single run expected at the end belongs to the storage type alone.
        EXPECT_TRUE(runs().empty()) << c.target << ": the script ran";
    }
    // A storage type goes to the board over its own port: no disk is looked at,
    // so not even a tool that cannot run stops it.
    diskTool.list({}, 7);
    auto app = makeBuildApp();
    auto r = flash(*app, "pw", "emmc");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(runs().size(), 1u);
}

// A stick the desktop mounted: its file systems are unmounted, the last mounted
// first, before the script runs; through udisks when it can, else through sudo
// with the password on standard input only; a failure stops the flash.
TEST_F(Flash, WhatTheDesktopMountedFromTheDiskIsUnmountedBeforeTheScript) {
    const std::string password = "pw-Unmount-Secret-31";
    testing::FakeSys sys;
    sys.disk("sdz");
    sys.partition("sdz", "sdz1");
    sys.partition("sdz", "sdz2");
    const std::string mounted =
        "/dev/sdz1 /media/u/BOOT vfat rw 0 0\n/dev/sdz2 /media/u/rootfs ext4 rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n";
    const DiskUseSources src = sys.sources(mounted, "Filename\tType\tSize\tUsed\tPriority\n", sys.dir.path());
    TempDir calls;
    EnvOverride mountsFile("TARNWICK_TEST_MOUNTS", src.mounts);
    EnvOverride callsDir("TARNWICK_TEST_CALLS", calls.path());
    // Stand-ins that record their call and, when told to work, take the line of
    // what they unmounted out of the mount table.
    const std::string drop =
        "grep -v \"$pattern\" \"$TARNWICK_TEST_MOUNTS\" > \"$TARNWICK_TEST_MOUNTS.new\"; "
        "mv \"$TARNWICK_TEST_MOUNTS.new\" \"$TARNWICK_TEST_MOUNTS\"\n";
    // In "udisksctl unmount --no-user-interaction -b /dev/sdz2" the fourth argument is the device.
    // The space after it in the pattern keeps /dev/sdz1 from matching a longer name such as
    // /dev/sdz10.
    const std::string udisksWorks =
        "echo \"udisksctl $*\" >> \"$TARNWICK_TEST_CALLS/calls\"\npattern=\"^$4 \"\n" + drop;
    const std::string udisksFails =
        "echo \"udisksctl $*\" >> \"$TARNWICK_TEST_CALLS/calls\"\n"
        "echo 'Error unmounting /dev/sdz: Not authorized to perform operation' >&2; exit 1\n";
    // Saves what arrives on standard input, then drops sudo's own three arguments and runs the
    // rest. The third is empty, hence the two spaces in the expected call. As cat reads to the end
    // of the input, the caller has to close it.
    const std::string sudo =
        "echo \"sudo $*\" >> \"$TARNWICK_TEST_CALLS/calls\"\n"
        "cat > \"$TARNWICK_TEST_CALLS/stdin\"\nshift 3\nexec \"$@\"\n";
    // Here the first argument is the mount point, the second field of a table line, so the pattern
    // has a space on both sides.
    const std::string umountWorks = "echo \"umount $*\" >> \"$TARNWICK_TEST_CALLS/calls\"\npattern=\" $1 \"\n" + drop;
    const std::string umountBusy = "echo \"umount: $1: target is busy.\" >&2; exit 32\n";
    // Reports success but leaves the table as it was. The job must therefore read the mounts again
    // and not rely on the exit status.
    const std::string umountLies = "exit 0\n";
    struct Case {
        std::string name, udisks, umount;
        // Compared only when the flash is expected to run; the failing cases leave it empty.
        std::vector<std::string> calls;
        std::string error;  // "" : the flash runs
    } cases[] = {
        {"udisks",
         udisksWorks,
         umountBusy,
         {"udisksctl unmount --no-user-interaction -b /dev/sdz2",
          "udisksctl unmount --no-user-interaction -b /dev/sdz1"},
         ""},
        {"sudo after udisks refused",
         udisksFails,
         umountWorks,
         {"udisksctl unmount --no-user-interaction -b /dev/sdz2", "sudo -S -p  umount /media/u/rootfs",
          "umount /media/u/rootfs", "udisksctl unmount --no-user-interaction -b /dev/sdz1",
          "sudo -S -p  umount /media/u/BOOT", "umount /media/u/BOOT"},
         ""},
        {"busy",
         udisksFails,
         umountBusy,
         {},
         "cannot unmount /media/u/rootfs: umount: /media/u/rootfs: target is busy."},
        {"still mounted", udisksFails, umountLies, {}, "/dev/sdz is still mounted at /media/u/BOOT, /media/u/rootfs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(src.mounts, mounted);
        fs::remove(calls.file("calls"));
        fs::remove(calls.file("stdin"));
        fs::remove(records.file("runs.jsonl"));
        testing::StubCommands tools;
        tools.add("udisksctl", c.udisks);
        tools.add("sudo", sudo);
        tools.add("umount", c.umount);
        auto app = makeBuildApp();
        app->flash().diskSources = src;
        auto r = flash(*app, password, "/dev/sdz");
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            // The order counts as well: sdz2 was mounted last and goes first, and in the sudo case
            // one file system is finished before the next is tried.
            EXPECT_EQ(splitLines(readFile(calls.file("calls"))), c.calls);
            // Only the disk's own two lines may go; the unrelated mount stays.
            EXPECT_EQ(readFile(src.mounts), "tmpfs /tmp tmpfs rw 0 0\n");
            auto lines = logLines(logPath());
            EXPECT_TRUE(hasLine(lines, "[INFO] Unmounted /dev/sdz1 from /media/u/BOOT"));
            EXPECT_TRUE(hasLine(lines, "[INFO] Unmounted /dev/sdz2 from /media/u/rootfs"));
            EXPECT_EQ(runs().size(), 1u);
            // The file exists only if sudo was called, which does not happen when udisks does the
            // work.
            if (pathExists(calls.file("stdin"))) {
                EXPECT_EQ(readFile(calls.file("stdin")), password + "\n");
            }
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
            EXPECT_TRUE(hasLine(logLines(logPath()), "[ERROR] " + c.error));
            EXPECT_EQ(progress().back(), (FlashResult{c.error, 0, "Flash Failed", 1}));
            EXPECT_TRUE(runs().empty()) << "the script ran over a mounted disk";
        }
        // Checked for failing cases too; the calls file exists in each, since udisksctl is tried
        // first and records itself.
        EXPECT_FALSE(contains(readFile(calls.file("calls")), password)) << "the password in a command text";
    }
    // The calls folder is left out because its stdin file holds the password on purpose.
    expectSecretNowhere(password, {flashDir.path(), work.path(), userData.path(), records.path()});
}

// Each flag and each value is an element of its own, so a path with spaces needs no quoting. The
// script path is built from the folder given first, and the target comes before the operation.
TEST(ScriptArguments, FlashFlagsAsSeparateArguments) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(scripts::flashArgs("/f/img", {"/f/img", "/f/img/out", "m.xml", "2G", "/dev/sdb", "flash"}),
              (Args{"/f/img/flash.sh", "-t", "/f/img", "-i", "/f/img/out", "-m", "m.xml", "-r", "2G", "-s", "/dev/sdb",
                    "-o", "flash"}));
}

}  // namespace
}  // namespace tarnwick
