/*
 * Checks the image build from the parsing of single log lines up to whole runs of the build script
 * against the simulator. A run goes through BuildImage, and the tests then compare what it left in
 * four places: the returned Result, the events the shell caught, the job log and the image's
 * record in the store. How the script behaves is settled before the build starts, either by
 * TARNWICK_DEMO_FAIL or by a script body served in its place. BuildImage returns after the script
 * has ended, so the cancel tests run it on a second thread and poll the log or the record before
 * they act.
 */
#include "app/build.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "app/build_fixture.h"
#include "utilities/files.h"

namespace tarnwick {
namespace {

using testing::contains;
using testing::EnvOverride;
using testing::readFile;
using testing::TempDir;

// Each case gives a line, the last known percentage and the expected message, percentage, status
// and prestatus (0 building, 1 failed, 2 completed). A line without a progress number keeps the
// last value, so 17 stays 17. With two numbers the first counts, here 7 and not 9. A result marker
// forces 100 whatever the line says, and [SUCCESS] wins over [ERROR].
TEST(ProcessBuildLog, MarkersAndProgress) {
    struct Case {
        std::string line;
        int last;
        BuildResult want;
    } cases[] = {
        {"BSP Build Progress: 42% kernel", 10, {"BSP Build Progress: 42% kernel", 42, "Building...", 0}},
        {"no number here", 17, {"no number here", 17, "Building...", 0}},
        {"BSP Build Progress:7% a BSP Build Progress: 9%",
         0,
         {"BSP Build Progress:7% a BSP Build Progress: 9%", 7, "Building...", 0}},
        {"[ERROR] broke at 30%", 30, {"[ERROR] broke at 30%", 100, "Build Image Failed", 1}},
        {"[ERROR] and [SUCCESS]", 5, {"[ERROR] and [SUCCESS]", 100, "Build Image Completed", 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(processBuildLog(c.line, c.last), c.want) << c.line;
}

// The word tells three outcomes apart: empty for a line that is not the image line, which also
// leaves no file behind, "success" once the file is written, and "error" when it cannot be
// created, here because its parent folder is missing. Blanks after the colon are dropped, while
// the blank inside the path stays.
TEST(ProcessBuildLogAndSaveConfig, WritesTheImagePathFile) {
    TempDir dir;
    const std::string file = dir.file("x.json");
    EXPECT_EQ(processBuildLogAndSaveConfig("BSP Build Progress: 3%", file).word, "");
    EXPECT_FALSE(pathExists(file));
    auto saved = processBuildLogAndSaveConfig("Final image generated at:   /out/a b.img", file);
    EXPECT_EQ(saved.word, "success");
    EXPECT_EQ(readFile(file), "{\n  \"ImagePath\": \"/out/a b.img\"\n}\n");
    auto failed = processBuildLogAndSaveConfig("Final image generated at: /x", dir.file("missing/x.json"));
    EXPECT_EQ(failed.word, "error");
    EXPECT_TRUE(failed.error.starts_with("無法創建檔案: ")) << failed.error;
}

// Folder, log path and event names are worked out from p at each call, so a test may change p, as
// the full-disk test does with Workspace, provided it does so before it uses any of them.
struct Build : testing::BuildFixture {
    ProductInfo p = product();
    std::string folder() { return folderOf(p); }
    std::string progressEvent() { return "BUILD_STREAM_" + p.BuildFolder; }
    std::string logEvent() { return "BUILD_LOG_STREAM_" + p.BuildFolder; }
    std::string logPath() { return joinPath(folder(), p.BuildFolder + ".log"); }

    Result<bool> build(App& app, const std::string& password = "pw", const std::string& token = "") {
        return app.build().BuildImage(progressEvent(), logEvent(), password, token, p);
    }
    // Rebuilds the sent results from the events' JSON in sending order, so that tests can compare
    // them with BuildResult values. The braces follow the member order: message, percentage,
    // status, prestatus.
    std::vector<BuildResult> progress() {
        std::vector<BuildResult> out;
        for (const auto& e : shell->eventsNamed(progressEvent())) {
            auto j = nlohmann::json::parse(e.text);
            out.push_back({j["message"], j["percent"], j["status"], j["prestatus"]});
        }
        return out;
    }
    std::pair<std::string, std::string> record() {
        auto r = db->QueryByUniName(db->table.BSP_IMAGE, "unique_name", p.BuildFolder);
        if (!r) return {"<none>", ""};
        return {std::get<std::string>(r.value().at("result")), std::get<std::string>(r.value().at("job_id"))};
    }
    // Platform and branch must match those that product() sets, or the build would not fetch this
    // body. Call it before build(), which downloads the script at its start.
    void serveBuildScript(const std::string& body) { serveFile("Aster", "aster_as7_yocto", "/bsp_build.sh", body); }
    // The existence check lets a test poll from the moment the build starts, when the log may not
    // have been created yet.
    bool logHas(const std::string& text) { return pathExists(logPath()) && contains(readFile(logPath()), text); }
};

TEST_F(Build, SimulatedBuildSucceedsEndToEndWithoutLeakingSecrets) {
    TempDir records;
    EnvOverride rec("TARNWICK_DEMO_RECORD", records.file("runs.jsonl"));
    const std::string password = "pw-Secret-4711";
    const std::string token = "tok-Secret-0815";
    auto app = makeBuildApp();
    auto r = build(*app, password, token);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r.value());

    EXPECT_TRUE(pathExists(joinPath(folder(), "bsp_build.sh")));
    auto lines = logLines(logPath());
    EXPECT_TRUE(hasLine(lines, "[INFO] Build BSP image started."));
    // The mask has a fixed length, longer than the 15-character token, so the logged command gives
    // away neither the token nor its length.
    const std::string masked = "Execute script: /bin/bash " + joinPath(folder(), "bsp_build.sh") +
                               " -m as7_evk_kirkstone_2g.xml -r 2GB -k xxxxxxxxxxxxxxxxxxxx";
    EXPECT_TRUE(hasLine(lines, masked));
    EXPECT_TRUE(contains(readFile(userData.file("app.log")), masked));
    EXPECT_TRUE(hasLine(lines, "[SUCCESS] Write check file success."));
    // The script still got the token after -k.
    auto run = nlohmann::json::parse(testing::splitLines(readFile(records.file("runs.jsonl"))).at(0));
    // printf adds no newline, so the digest covers the token alone; cut and substr then reduce
    // md5sum's output to the 32 hex digits. Comparing digests proves that the script got the right
    // token while the records folder can still be searched for the plain text below.
    auto md5 = testing::runProcess({"/bin/sh", "-c", "printf %s '" + token + "' | md5sum | cut -c1-32"});
    EXPECT_EQ(run["token_md5"], md5.out.substr(0, 32));
    EXPECT_EQ(run["password"], "set");

    // The check file lies in the workspace, beside the image folder and not inside it. A failed
    // build must not leave one, which the test without a marker checks.
    EXPECT_EQ(readFile(joinPath(p.Workspace, p.BuildFolder + ".check")), p.BuildFolder + "\n");
    auto imagePath = nlohmann::json::parse(readFile(joinPath(folder(), p.BuildFolder + ".json")));
    EXPECT_TRUE(contains(imagePath["ImagePath"], "/output/as7_evk_kirkstone_2g_2GB.img"));
    // The end of a run empties the job id in the record, so a later cancel finds no finished job
    // there.
    EXPECT_EQ(record(), std::make_pair(std::string("Success"), std::string()));

    auto events = progress();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (BuildResult{"Download scripts", 0, "Processing", 0}));
    EXPECT_EQ(events.back(), (BuildResult{"", 100, "Build Image Completed", 2}));
    // Compares neighbours from the third event on and leaves out the last. With five events, i
    // takes 2 and 3, so the download event and the closing result are not held to the rule that an
    // unchanged percentage and status are not sent again.
    for (size_t i = 2; i + 1 < events.size(); ++i)
        EXPECT_FALSE(events[i].Percent == events[i - 1].Percent && events[i].Status == events[i - 1].Status)
            << "sent twice: " << events[i].Message;

    expectSecretNowhere(password, {work.path(), userData.path(), records.path()});
    expectSecretNowhere(token, {work.path(), userData.path(), records.path()});
}

// Four events are expected: the download, 10, 42 and the result. The second 10 ends in a carriage
// return like a redrawn progress bar and changes nothing, and "still going" keeps 42, so neither
// is sent. The image line after the marker still reaches the log but does not replace the saved
// path.
TEST_F(Build, RedrawsSendOnChangeAndTheImageLineCountsOnlyBeforeTheMarker) {
    serveBuildScript(
        "printf 'BSP Build Progress: 10%%\\r'\nprintf 'BSP Build Progress: 10%%\\r'\n"
        "printf 'BSP Build Progress: 42%%\\n'\necho 'still going'\n"
        "echo 'Final image generated at: /first.img'\necho '[SUCCESS] done'\n"
        "echo 'Final image generated at: /late.img'\n");
    auto app = makeBuildApp();
    ASSERT_TRUE(build(*app));
    auto events = progress();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].Percent, 10);
    EXPECT_EQ(events[1].Status, "Building...");
    EXPECT_EQ(events[2].Percent, 42);
    EXPECT_EQ(events[3].Status, "Build Image Completed");
    EXPECT_EQ(nlohmann::json::parse(readFile(joinPath(folder(), p.BuildFolder + ".json")))["ImagePath"], "/first.img");
    EXPECT_TRUE(hasLine(logLines(logPath()), "Final image generated at: /late.img"));
    EXPECT_TRUE(hasLine(logLines(logPath()), "[Info] Save config successfully"));
}

TEST_F(Build, ALineWithBothMarkersIsSuccess) {
    serveBuildScript("echo '[ERROR] something [SUCCESS] anyway'\n");
    auto app = makeBuildApp();
    ASSERT_TRUE(build(*app));
    EXPECT_EQ(progress().back().Status, "Build Image Completed");
    EXPECT_EQ(record().first, "Success");
}

// The call itself returns true here, since the script ended with status 0. The failure shows in
// the last event, the log and the record, so the return value alone does not tell whether an image
// was built.
TEST_F(Build, ExitZeroWithoutAMarkerIsAnUnexpectedFailure) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:nomarker");
    auto app = makeBuildApp();
    auto r = build(*app);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value());
    EXPECT_EQ(progress().back().Message, "Unexpected exit failure");
    EXPECT_EQ(progress().back().Status, "Build Image Failed");
    EXPECT_TRUE(hasLine(logLines(logPath()), "[Error] Build BSP image failed. Unexpected exit."));
    EXPECT_EQ(record(), std::make_pair(std::string("Failure"), std::string()));
    EXPECT_FALSE(pathExists(joinPath(p.Workspace, p.BuildFolder + ".check")));
}

TEST_F(Build, NonZeroExitRecordsFailure) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:exit");
    auto app = makeBuildApp();
    auto r = build(*app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Error during command execution: exit status 2");
    EXPECT_EQ(progress().back().Status, "Build Image Failed");
    EXPECT_EQ(progress().back().Message, "Build Image Failed");
    EXPECT_TRUE(hasLine(logLines(logPath()), "[Error] Error during command execution: exit status 2"));
    EXPECT_EQ(record(), std::make_pair(std::string("Failure"), std::string()));
}

TEST_F(Build, MarkerFailureRecordsFailure) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:marker");
    auto app = makeBuildApp();
    auto r = build(*app);
    ASSERT_FALSE(r);
    EXPECT_TRUE(hasLine(logLines(logPath()), "[ERROR] Build BSP image failed."));
    EXPECT_EQ(record(), std::make_pair(std::string("Failure"), std::string()));
}

TEST_F(Build, CancelStopsTheScriptAndRecordsFailure) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:hang");
    auto app = makeBuildApp();
    auto run = std::async(std::launch::async, [&] { return build(*app); });
    // The script's own line shows that it is running and waiting, so the cancel meets a live
    // process. The record has to be read before the cancel, because the end of the run changes
    // "Processing" to "Failure".
    ASSERT_TRUE(testing::eventually([&] { return logHas("Waiting for a signal"); }));
    EXPECT_EQ(record().first, "Processing");
    EXPECT_TRUE(app->cancel().CancelBuild(p.BuildFolder));
    auto r = run.get();
    ASSERT_FALSE(r);
    auto lines = logLines(logPath());
    EXPECT_TRUE(hasLine(lines, "[INFO] Build BSP image cancelled by user"));
    EXPECT_TRUE(hasLine(lines, "[INFO] Send SIGINT command successfully"));
    expectCancelledEndReadsAsInfo(lines);
    bool cancelSent = false;
    for (const auto& e : progress()) cancelSent |= e.Message == "Build image cancelled by user";
    EXPECT_TRUE(cancelSent);
    EXPECT_EQ(record(), std::make_pair(std::string("Failure"), std::string()));
}

// Once the result marker is in, the result stands: a cancel that comes while
// the script is still finishing reaches nothing and the record stays "Success".
TEST_F(Build, ACancelAfterTheResultMarkerLeavesTheResult) {
    // The script prints its marker and then loops until the file "go" appears in its working
    // folder, the image folder. That holds the run open between its result and its exit for as
    // long as the test needs.
    serveBuildScript(
        "echo '[SUCCESS] done'\necho 'after the marker'\n"
        "while [ ! -e \"$PWD/go\" ]; do sleep 0.05; done\n");
    auto app = makeBuildApp();
    auto run = std::async(std::launch::async, [&] { return build(*app); });
    ASSERT_TRUE(testing::eventually([&] { return logHas("after the marker"); }));
    // The marker's log line can be seen before the store is updated, hence the second wait.
    // CancelBuild answers true even though it reaches nothing, and "go" is written after it so
    // that the script is still alive when the cancel comes.
    EXPECT_TRUE(testing::eventually([&] { return record().first == "Success"; }));
    EXPECT_TRUE(app->cancel().CancelBuild(p.BuildFolder));
    testing::writeFile(joinPath(folder(), "go"), "");
    auto r = run.get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(logHas("cancelled by user"));
    EXPECT_EQ(record(), std::make_pair(std::string("Success"), std::string()));
    EXPECT_EQ(progress().back().Status, "Build Image Completed");
}

TEST_F(Build, ASecondBuildOfTheImageCancelsTheFirstWhichLeavesItsRecordAlone) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:hang");
    auto app = makeBuildApp();
    auto first = std::async(std::launch::async, [&] { return build(*app); });
    ASSERT_TRUE(testing::eventually([&] { return logHas("Waiting for a signal"); }));
    const std::string firstId = record().second;
    ASSERT_FALSE(firstId.empty());
    auto second = std::async(std::launch::async, [&] { return build(*app); });
    EXPECT_FALSE(first.get());
    // The second runs on: the record names it, whatever the first wrote on its way out.
    ASSERT_TRUE(testing::eventually([&] {
        // Both runs write to the same log, and the first has already left a "Waiting for a signal"
        // there. Searching from the first run's cancel line onwards finds the second run's own
        // line, so the condition holds once the second script is up and the record carries a new,
        // non-empty job id.
        auto rec = record();
        const std::string log = readFile(logPath());
        const size_t cancelled = log.find("cancelled by user");
        return rec.first == "Processing" && !rec.second.empty() && rec.second != firstId &&
               cancelled != std::string::npos && log.find("Waiting for a signal", cancelled) != std::string::npos;
    }));
    const auto secondRecord = record();
    EXPECT_EQ(secondRecord.first, "Processing");
    EXPECT_NE(secondRecord.second, firstId);
    // The cancel finds its job through the record, so the second build's ending also shows that
    // the record named the right run.
    EXPECT_TRUE(app->cancel().CancelBuild(p.BuildFolder));
    EXPECT_FALSE(second.get());
    EXPECT_EQ(record(), std::make_pair(std::string("Failure"), std::string()));
}

// A file system of its own, mounted for the test and detached on every way out.
struct SmallTmpfs {
    // The destructor's body runs before its members are destroyed, so the mount is detached before
    // TempDir removes the folder. MNT_DETACH works even while a file in it is still open.
    testing::TempDir dir;
    bool mounted = false;
    explicit SmallTmpfs(const char* size) {
        mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
    }
    // A copy would detach the same mount a second time.
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    // Takes every free block.
    void fill() const {
        const std::string filler = dir.file("filler");
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // Whole blocks go first, then single bytes use up what a partial write left over. The last
        // failed write sets errno, which has to be read before close() can change it.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
};

TEST_F(Build, AFullWorkspaceSaysSoInTheJobLogAndThePagesError) {
    SmallTmpfs disk("256k");
    if (!disk.mounted) GTEST_SKIP() << "needs to mount a tmpfs (root)";
    // Workspace must change before folder() and logPath() are used, and the folder and the log
    // must exist before the disk is filled, so that the first write to fail is the one to
    // repoDirPath.json.
    p.Workspace = disk.dir.path();
    ASSERT_TRUE(makeDirs(folder(), 0777));
    // The log already holds a line, so its last block still has room when the disk is full.
    testing::writeFile(logPath(), "[2027-01-04 08:00:00] [INFO] host check\n");
    disk.fill();

    auto app = makeBuildApp();
    auto r = build(*app);
    ASSERT_FALSE(r);
    const std::string cause = "write " + joinPath(folder(), "repoDirPath.json") + ": No space left on device";
    EXPECT_EQ(r.error().text(), "Failed to write Azure repo directory file: " + cause);
    const std::string line = "[ERROR] Failed to write Azure repo directory file: " + cause;
    EXPECT_TRUE(logHas(line)) << testing::readFile(logPath());
    bool sent = false;
    // The same cause must reach the page as a log event too, as a full disk might otherwise keep
    // the explanation from the user.
    for (const auto& e : shell->eventsNamed(logEvent())) sent = sent || contains(e.text, line);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(pathExists(joinPath(folder(), "repoDirPath.json")));
}

// The values stand for -m, -r, -c, -k and -d in that order, and an empty one drops its flag as
// well, so the script does not take the next flag for a value. "/dl dir" stays one argument with
// its blank and needs no quoting.
TEST(ScriptArguments, BuildFlagsAsSeparateArgumentsTheUnsetOnesLeftOut) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(scripts::buildArgs("/w/img", {"m.xml", "4G", "", "", ""}),
              (Args{"/w/img/bsp_build.sh", "-m", "m.xml", "-r", "4G"}));
    EXPECT_EQ(scripts::buildArgs("/w/img", {"m.xml", "4G", "/w/img/modular.json", "tok", "/dl dir"}),
              (Args{"/w/img/bsp_build.sh", "-m", "m.xml", "-r", "4G", "-c", "/w/img/modular.json", "-k", "tok", "-d",
                    "/dl dir"}));
    EXPECT_EQ(scripts::buildArgs("/w", {"m", "r", "", "", "/dl"}),
              (Args{"/w/bsp_build.sh", "-m", "m", "-r", "r", "-d", "/dl"}));
}

}  // namespace
}  // namespace tarnwick
