/*
 * Drives the search for flash targets: which media the host can write, whether a board is
 * connected and which removable disks are present. Scripts are fetched into the product's folder
 * and run there, and their output becomes a result or words on an event channel. The board
 * detection repeats its pass until a board is found, the disk detection until it is ended or its
 * tool fails. Tests that end a detection from outside therefore run it on a second thread, wait
 * for an event or a file, and then cancel it, replace it or close the window.
 */
#include "app/flash_targets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "app/build_fixture.h"
#include "bindings/operations.h"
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

constexpr const char* kDetectionEvent = "DETECTION_STREAM_CHANNEL";
constexpr const char* kDisksEvent = "DETECTION_RD_STREAM_CHANNEL";

struct FlashTargets : testing::BuildFixture {
    // flashDir must stay above p, whose initialiser calls flashProduct() and reads the directory's
    // path.
    TempDir flashDir;
    ProductInfo p = flashProduct();

    // The simulator's SD- and USB-capable product, flashed directly from the
    // flash directory.
    ProductInfo flashProduct() {
        ProductInfo q = product();
        q.Platform = "Birch";
        q.ChipSetName = "BR2";
        q.BoardName = "BR2-Mini";
        q.SystemVersion = "Ubuntu 22.04 Desktop";
        q.RAMSize = "2GB";
        q.StorageType = "SD";
        q.ManifestXML = "br2_mini_ubuntu_2g.xml";
        // Platform and branch are the names under which the tests serve their own scripts, so the
        // serveFile() calls below must change along with them.
        q.BranchName = "birch_br2_ubuntu";
        q.FlashDir = flashDir.path();
        // The folder name holds spaces, so a script path that was split at blanks would not be
        // found.
        q.BuildFolder = "Birch_BR2_BR2-Mini_Ubuntu 22.04 Desktop_all_all";
        return q;
    }
    std::string directFolder() { return joinPath(p.FlashDir, p.BuildFolder); }
    void SetUp() override {
        BuildFixture::SetUp();
        // Both folders exist from the start, so a script that is absent from one of them shows the
        // choice of folder and not a folder that could not be written.
        ASSERT_TRUE(makeDirs(directFolder(), 0777));
        ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    }
    std::vector<std::string> words(const std::string& event) {
        std::vector<std::string> out;
        for (const auto& e : shell->eventsNamed(event)) out.push_back(e.text);
        return out;
    }
};

TEST_F(FlashTargets, HostCapabilityReadsTheMarkersForEachMedium) {
    auto app = makeBuildApp();
    struct Case {
        const char* storage;
        bool sd, usb;
    } cases[] = {{"sd", true, false}, {"usb", false, true}, {"sd,usb", true, true}, {"none", false, false}};
    for (const auto& c : cases) {
        EnvOverride storage("TARNWICK_DEMO_HOST_STORAGE", c.storage);
        // With "none" both media are false and the error is still empty, which is how a host
        // without either medium differs from a script that could not be obtained.
        EXPECT_EQ(app->flashTargets().FlashHostCapability(p, "flash"), (FlashCapabilityResult{"", c.sd, c.usb}))
            << c.storage;
    }
    // This reads the log line of the last round: "none" gave no marker, so nothing stands between
    // the colon and the line end. Another row at the end of the table would change the expected
    // text.
    EXPECT_TRUE(contains(shell->infoLines().back(), "腳本執行完成，輸出: \n"));
    EXPECT_TRUE(contains(readFile(userData.file("app.log")),
                         "Execute script: /bin/bash " + joinPath(directFolder(), "flash_host_storage_capability.sh") +
                             " -m br2_mini_ubuntu_2g.xml"));
    // The page gets the record as an object.
    EnvOverride storage("TARNWICK_DEMO_HOST_STORAGE", "sd");
    auto answer =
        bindings::dispatch(*app, "FlashHostCapability", nlohmann::json::array({productInfoToJson(p), "flash"}));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer.value(), (nlohmann::json{{"error", ""}, {"sd", true}, {"usb", false}}));
}

TEST_F(FlashTargets, TheOperationTypeChoosesTheFolder) {
    auto app = makeBuildApp();
    app->flashTargets().FlashHostCapability(p, "flash");
    EXPECT_TRUE(pathExists(joinPath(directFolder(), "flash_host_storage_capability.sh")));
    EXPECT_FALSE(pathExists(joinPath(folderOf(p), "flash_host_storage_capability.sh")));
    for (const char* type : {"download+flash", "build+flash"}) {
        // Removing the script makes each type bring it in again; otherwise the second type would
        // pass on the first one's file. In the first round there is nothing to remove, which
        // fs::remove reports as false and not as an error.
        fs::remove(joinPath(folderOf(p), "flash_host_storage_capability.sh"));
        app->flashTargets().FlashHostCapability(p, type);
        EXPECT_TRUE(pathExists(joinPath(folderOf(p), "flash_host_storage_capability.sh"))) << type;
    }
}

TEST_F(FlashTargets, AnUnobtainableCapabilityScriptIsTheError) {
    auto app = makeBuildApp(false, true);
    FlashCapabilityResult r = app->flashTargets().FlashHostCapability(p, "flash");
    // This operation returns no Result: the failure travels in the record's Error field, with both
    // media false.
    EXPECT_TRUE(r.Error.starts_with("Error: ")) << r.Error;
    EXPECT_FALSE(r.SD);
    EXPECT_FALSE(r.USB);
}

TEST_F(FlashTargets, ADetectedBoardSendsConnectedAfterTheEmptyPasses) {
    // The value 2 is the number of passes without a board: two "disconnect" words, then
    // "connected" on the third pass, which ends the detection.
    EnvOverride board("TARNWICK_DEMO_BOARD", "2");
    auto app = makeBuildApp();
    app->flashTargets().pollInterval = std::chrono::milliseconds(10);
    auto r = app->flashTargets().FlashDetection(kDetectionEvent, p, "flash");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r.value());
    EXPECT_EQ(words(kDetectionEvent), (std::vector<std::string>{"disconnect", "disconnect", "connected"}));
    EXPECT_TRUE(pathExists(joinPath(directFolder(), "flash_device_detection.sh")));
    EXPECT_TRUE(contains(readFile(userData.file("app.log")),
                         "Execute script: /bin/bash " + joinPath(directFolder(), "flash_device_detection.sh") + " -t " +
                             directFolder() + " -m br2_mini_ubuntu_2g.xml -r 2GB -s SD"));
}

TEST_F(FlashTargets, SuccessAnywhereInALongerLineCountsAsConnected) {
    serveFile("Birch", "birch_br2_ubuntu", "/flash_device_detection.sh", "echo 'probe says:[SUCCESS]-ish, really'\n");
    auto app = makeBuildApp();
    auto r = app->flashTargets().FlashDetection(kDetectionEvent, p, "flash");
    ASSERT_TRUE(r);
    EXPECT_EQ(words(kDetectionEvent), (std::vector<std::string>{"connected"}));
}

TEST_F(FlashTargets, ADetectionCancelledDuringItsScriptSendsThatPassesWordAndStops) {
    TempDir gate;
    EnvOverride gateDir("TARNWICK_TEST_GATE", gate.path());
    // The script notes its start in "runs" and then waits for the file "go", so the test decides
    // when the pass ends.
    serveFile("Birch", "birch_br2_ubuntu", "/flash_device_detection.sh",
              "echo run >> \"$TARNWICK_TEST_GATE/runs\"\n"
              "while [ ! -e \"$TARNWICK_TEST_GATE/go\" ]; do sleep 0.02; done\n"
              "echo '[WARNING] no board'\n");
    auto app = makeBuildApp();
    auto run =
        std::async(std::launch::async, [&] { return app->flashTargets().FlashDetection(kDetectionEvent, p, "flash"); });
    ASSERT_TRUE(testing::eventually([&] { return pathExists(gate.file("runs")); }));
    // The cancel comes while the script is held at the gate, and "go" is written only afterwards.
    // The pass under way still finishes and sends its word, but no second one starts, hence one
    // "disconnect" and one line in "runs".
    EXPECT_TRUE(app->cancel().CancelFlashDetection());
    writeFile(gate.file("go"), "");
    auto r = run.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value());
    EXPECT_EQ(words(kDetectionEvent), (std::vector<std::string>{"disconnect"}));
    EXPECT_EQ(splitLines(readFile(gate.file("runs"))).size(), 1u);
}

// The window's closing stops a script that hangs (a cancel would let it
// finish): the detection ends without a word, and no script is left running.
TEST_F(FlashTargets, TheWindowsClosingStopsAHangingDetectionScriptWithoutAWord) {
    TempDir gate;
    EnvOverride gateDir("TARNWICK_TEST_GATE", gate.path());
    serveFile("Birch", "birch_br2_ubuntu", "/flash_device_detection.sh",
              "echo $$ >> \"$TARNWICK_TEST_GATE/runs\"\n"
              // Ends by itself after about a minute, so a fault fails the test instead of hanging it.
              "i=0; while [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
              "echo done > \"$TARNWICK_TEST_GATE/finished\"\n");
    auto app = makeBuildApp();
    auto run =
        std::async(std::launch::async, [&] { return app->flashTargets().FlashDetection(kDetectionEvent, p, "flash"); });
    // The shell creates "runs" before echo writes into it, so a check for existence alone could
    // hand std::stoi() an empty text, on which it throws.
    ASSERT_TRUE(testing::eventually([&] { return !readFile(gate.file("runs")).empty(); }));
    const pid_t script = std::stoi(readFile(gate.file("runs")));
    app->cancel().windowHasClosed();
    auto r = run.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value());
    EXPECT_TRUE(words(kDetectionEvent).empty());
    EXPECT_EQ(splitLines(readFile(gate.file("runs"))).size(), 1u);
    // Signal 0 sends nothing and only asks whether the process exists. A zombie still counts as
    // existing, so the script must have been reaped as well as stopped by the time the detection
    // returns.
    EXPECT_NE(::kill(script, 0), 0) << "the detection script still runs";
    EXPECT_FALSE(pathExists(gate.file("finished"))) << "the script ran to its end instead of being stopped";
    // A detection asked for after the window has closed runs no pass.
    auto late = app->flashTargets().FlashDetection(kDetectionEvent, p, "flash");
    ASSERT_TRUE(late);
    EXPECT_EQ(splitLines(readFile(gate.file("runs"))).size(), 1u);
}

TEST_F(FlashTargets, ANewDetectionReplacesTheRunningOne) {
    // The board is found only for the storage type "found".
    serveFile("Birch", "birch_br2_ubuntu", "/flash_device_detection.sh",
              "case \" $* \" in *' -s found '*) echo '[SUCCESS] board' ;; *) echo '[WARNING] none' ;; esac\n");
    auto app = makeBuildApp();
    app->flashTargets().pollInterval = std::chrono::milliseconds(20);
    auto first =
        std::async(std::launch::async, [&] { return app->flashTargets().FlashDetection(kDetectionEvent, p, "flash"); });
    // Two words show that the first detection is past its first pass and repeating, so the second
    // call meets one that is really running.
    ASSERT_TRUE(shell->waitForEvents(kDetectionEvent, 2, 60000));
    ProductInfo other = p;
    other.StorageType = "found";
    auto second = app->flashTargets().FlashDetection("SECOND", other, "flash");
    ASSERT_TRUE(second);
    // The script finds no board for the storage type "SD", so get() returns only because the
    // second call ended the first detection.
    auto r = first.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value());
    EXPECT_EQ(words("SECOND"), (std::vector<std::string>{"connected"}));
    for (const auto& w : words(kDetectionEvent)) EXPECT_EQ(w, "disconnect");
}

TEST_F(FlashTargets, AScriptSynchronisationStopIsTheDetectionsError) {
    auto app = makeBuildApp(false, true);
    auto r = app->flashTargets().FlashDetection(kDetectionEvent, p, "flash");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Failed to fetch Azure repo directories and no local cache available.");
    EXPECT_TRUE(words(kDetectionEvent).empty());
}

// Removable disks through the operation, with stub tools on PATH.
struct RemovableDetection : FlashTargets {
    testing::StubDisks disks;
    void SetUp() override {
        FlashTargets::SetUp();
        disks.properties("/dev/sdb", {"ID_VENDOR=Kingston", "ID_MODEL=DataTraveler"});
    }
};

TEST_F(RemovableDetection, SendsTheListEveryPassUntilCancelledAndFollowsADiskComingAndGoing) {
    disks.list({"vdz disk 0 1000"});
    auto app = makeBuildApp();
    app->flashTargets().pollInterval = std::chrono::milliseconds(10);
    auto run =
        std::async(std::launch::async, [&] { return app->flashTargets().RemovableDeviceDetection(kDisksEvent); });
    ASSERT_TRUE(shell->waitForEvents(kDisksEvent, 1, 60000));
    disks.list({"vdz disk 0 1000", "sdb disk 1 31890132172"});  // the stick comes
    // The size is in whole units of 2^30 bytes, rounded down: 31890132172 / 1073741824 is 29.7,
    // given as 29.
    const std::string stick = R"([{"Device":"/dev/sdb","SizeGB":29,"Vendor":"Kingston","Model":"DataTraveler"}])";
    ASSERT_TRUE(testing::eventually([&] { return words(kDisksEvent).back() == stick; }));
    disks.list({"vdz disk 0 1000"});  // and goes
    // With no removable disk left the text is "null" and not "[]"; vdz, listed with 0 where sdb
    // has 1, is left out.
    ASSERT_TRUE(testing::eventually([&] { return words(kDisksEvent).back() == "null"; }));
    EXPECT_TRUE(app->cancel().CancelRemovableDeviceDetection());
    EXPECT_TRUE(run.get());
    auto all = words(kDisksEvent);
    EXPECT_EQ(all.front(), "null");
    for (const auto& w : all) EXPECT_TRUE(w == "null" || w == stick) << w;
}

TEST_F(RemovableDetection, TheWindowsClosingEndsTheDetection) {
    disks.list({"sdb disk 1 31890132172"});
    auto app = makeBuildApp();
    auto run =
        std::async(std::launch::async, [&] { return app->flashTargets().RemovableDeviceDetection(kDisksEvent); });
    ASSERT_TRUE(shell->waitForEvents(kDisksEvent, 1, 60000));
    app->cancel().windowHasClosed();  // ends the 3 s wait under way; no cancel is called
    EXPECT_TRUE(run.get());
}

TEST_F(RemovableDetection, AFailingToolEndsTheDetectionWithOneErrorLine) {
    // The tool lists nothing and exits with 32. The operation then returns false without an event,
    // and the number appears in its error line.
    disks.list({}, 32);
    auto app = makeBuildApp();
    EXPECT_FALSE(app->flashTargets().RemovableDeviceDetection(kDisksEvent));
    EXPECT_TRUE(words(kDisksEvent).empty());
    auto errors = shell->errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "getRemovableDisks: exit status 32");
}

TEST(ScriptArguments, DetectionsFlagsAsSeparateArguments) {
    using Args = std::vector<std::string>;
    // Each flag and its value are separate elements, so a folder name with spaces stays one
    // argument without quoting.
    EXPECT_EQ(scripts::flashDeviceDetectionArgs("/f/img", "/f/img", "m.xml", "2G", "eMMC"),
              (Args{"/f/img/flash_device_detection.sh", "-t", "/f/img", "-m", "m.xml", "-r", "2G", "-s", "eMMC"}));
    EXPECT_EQ(scripts::flashHostStorageCapabilityArgs("/f/img", "m.xml"),
              (Args{"/f/img/flash_host_storage_capability.sh", "-m", "m.xml"}));
}

}  // namespace
}  // namespace tarnwick
