// The program's start-up, run as a real child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "sqlite3/db.h"
#include "sqlite3/migrate.h"
#include "test_support.h"
#include "utilities/replacing_writer.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;

// A migrated store in a user-data folder of its own, and a workspace for its records.
struct RepairStore {
    TempDir userData, ws;
    store::DB db{userData.file("tarnwick.db"), TARNWICK_BUILD_DIR};
    bool migrated = false;
    RepairStore() {
        db.Initial();
        EnvOverride env("BSP_USER_DATA", userData.path());
        migrated = store::runMigrations(db).ok();
    }
};

// Cuts the first 20 characters off each log line, so that the rest can be compared with fixed
// text.
std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> out;
    // A shorter line is kept whole, since substr(20) throws when the line has fewer than 20
    // characters. One of exactly 20 becomes empty.
    for (auto& line : splitLines(log)) out.push_back(line.size() >= 20 ? line.substr(20) : line);
    return out;
}

TEST(Startup, FreshUserDataGetsLogAndDatabase) {
    TempDir userData, cwd;
    auto r = runProcess({TARNWICK_BINARY, "--local"},
                        {{"BSP_USER_DATA", userData.path()}, {"BSP_DIR", TARNWICK_BUILD_DIR}}, cwd.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto log = messages(readFile(userData.file("app.log")));
    std::string programDir = std::filesystem::path(TARNWICK_BINARY).parent_path().string();
    std::vector<std::string> expected = {
        "Tarnwick starting...",
        "Executable Path: " + programDir,
        "Version: v1.0.13",
        "BSP_DIR: " TARNWICK_BUILD_DIR,
        "BSP_USER_DATA: " + userData.path(),
        "Current Environment: production",
        "Local Execution: true",
        "Database migration starting...",
        "Initializing database migration...",
        "DB Path: " + userData.file("tarnwick.db"),
        "Migration Path: " TARNWICK_BUILD_DIR "/_assets/db/migration",
        "Database is empty, will run all migrations",
        "Max migration file 8",
        "Database successfully migrated to version: 8, dirty: false",
        "Database migration completed successfully!",
        "Update image processing status starting...",
        "Update image processing status success.",
        "Checking files exist in the path...",
    };
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
    // Echoed lines reach standard output too.
    EXPECT_TRUE(contains(r.out, "BSP_DIR: " TARNWICK_BUILD_DIR "\n"));
    EXPECT_FALSE(contains(r.out, "Version: v1.0.13"));

    store::DB db(userData.file("tarnwick.db"), TARNWICK_BUILD_DIR);
    db.Initial();
    for (const char* t : {"bsp_image", "downloads", "user_notification"}) EXPECT_TRUE(db.QueryAll(t).ok()) << t;

    // A second start finds the schema current.
    r = runProcess({TARNWICK_BINARY, "--developer"},
                   {{"BSP_USER_DATA", userData.path()}, {"BSP_DIR", TARNWICK_BUILD_DIR}}, cwd.path());
    std::string second = readFile(userData.file("app.log"));
    EXPECT_TRUE(contains(second, "Database is already up to date"));
    EXPECT_TRUE(contains(second, "Current Environment: develop"));
}

// libcurl and what it brings are opened at the first transfer, not at the start
// (net/curl_library.cpp): a start that makes none maps none of them.
TEST(Startup, LoadsLibcurlOnlyForATransfer) {
    TempDir userData, cwd;
    auto r = runProcess({TARNWICK_BINARY},
                        {{"BSP_USER_DATA", userData.path()}, {"BSP_DIR", TARNWICK_BUILD_DIR}, {"LD_DEBUG", "files"}},
                        cwd.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The loader's account of what it mapped: the store's library, not libcurl's.
    EXPECT_TRUE(contains(r.err, "file=libsqlite3.so.0")) << r.err;
    EXPECT_FALSE(contains(r.err, "file=libcurl")) << r.err;
    EXPECT_TRUE(contains(readFile(userData.file("app.log")), "Update image processing status success."));
}

TEST(Startup, MissingUserDataStopsBeforeAnythingElse) {
    TempDir cwd;
    auto r = runProcess({TARNWICK_BINARY},
                        {{"BSP_USER_DATA", cwd.file("does-not-exist")}, {"BSP_DIR", TARNWICK_BUILD_DIR}}, cwd.path());
    EXPECT_EQ(r.exitCode, 1);
    // With no log file to write to, the message has to go to standard error.
    EXPECT_EQ(r.err,
              "無法開啟或創建 log 檔案:open " + cwd.file("does-not-exist") + "/app.log: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    // The missing folder must not be created on the way to the failure.
    EXPECT_FALSE(std::filesystem::exists(cwd.file("does-not-exist")));
}

TEST(Startup, MigrationFailureEndsWithStatusOne) {
    TempDir userData, emptyInstall;
    // The user data folder is usable, so the log opens and can be read below. Only BSP_DIR is
    // wrong: the empty folder has no _assets/db/migration.
    auto r = runProcess({TARNWICK_BINARY}, {{"BSP_USER_DATA", userData.path()}, {"BSP_DIR", emptyInstall.path()}});
    EXPECT_EQ(r.exitCode, 1);
    std::string log = readFile(userData.file("app.log"));
    EXPECT_TRUE(contains(log, "Migration failed: failed to create migrate instance: "));
    // The repair of the image rows needs the schema, so it must not start after a failed
    // migration.
    EXPECT_FALSE(contains(log, "Update image processing status starting..."));
    EXPECT_TRUE(contains(r.out, "Migration failed: "));
}

TEST(Startup, RepairMarksInterruptedJobsAndFollowsMarkers) {
    RepairStore store;
    ASSERT_TRUE(store.migrated);
    auto& [userData, ws, db, migrated] = store;
    auto add = [&](const std::string& name, const std::string& result) {
        RowMap row{{"unique_name", name},
                   {"build_folder", name},
                   {"workspace", ws.path()},
                   {"result", result},
                   {"job_id", std::string("job-" + name)}};
        ASSERT_TRUE(db.CreateOrUpdateByUniName("bsp_image", row, "unique_name", name).ok());
    };
    add("running", "Processing");
    add("finished", "Processing");  // killed between its marker and its last record write
    add("failed", "Failure");
    add("done", "Success");
    add("markerless", "Success");
    writeFile(ws.file("finished.check"), "");
    writeFile(ws.file("failed.check"), "");
    writeFile(ws.file("done.check"), "done\n");
    ASSERT_TRUE(db.UpdateTable("bsp_image", "unique_name", "done", "enable", Value(std::int64_t{0})).ok());

    auto r = runProcess({TARNWICK_BINARY}, {{"BSP_USER_DATA", userData.path()}, {"BSP_DIR", TARNWICK_BUILD_DIR}});
    EXPECT_EQ(r.exitCode, 0);
    auto row = [&](const std::string& n) { return db.QueryByUniName("bsp_image", "unique_name", n).value(); };
    EXPECT_EQ(printValue(row("running")["result"]), "Failure");
    EXPECT_EQ(printValue(row("running")["job_id"]), "");
    // Marked as the interrupted one; a record that ended on its own is not.
    EXPECT_EQ(printValue(row("running")["interrupted"]), "1");
    EXPECT_EQ(printValue(row("done")["interrupted"]), "0");
    EXPECT_EQ(printValue(row("markerless")["interrupted"]), "0");
    EXPECT_EQ(printValue(row("done")["job_id"]), "job-done");
    // Its marker says the image is complete: the record says so too.
    EXPECT_EQ(printValue(row("finished")["result"]), "Success");
    EXPECT_EQ(printValue(row("finished")["progress"]), "100");
    EXPECT_EQ(printValue(row("finished")["job_id"]), "");
    EXPECT_EQ(printValue(row("finished")["interrupted"]), "0");
    // A failure stays one, whatever marker lies beside it.
    EXPECT_EQ(printValue(row("failed")["result"]), "Failure");
    EXPECT_EQ(printValue(row("running")["enable"]), "0");
    EXPECT_EQ(printValue(row("finished")["enable"]), "1");
    EXPECT_EQ(printValue(row("failed")["enable"]), "1");
    EXPECT_EQ(printValue(row("done")["enable"]), "1");
    EXPECT_EQ(printValue(row("markerless")["enable"]), "0");
    EXPECT_TRUE(
        contains(r.out, "filePath: " + ws.file("markerless.check") + ", exists: false, result: Success, val: 0\n"));
    EXPECT_TRUE(contains(r.out, "filePath: " + ws.file("failed.check") + ", exists: true, result: Failure, val: 1\n"));
    EXPECT_TRUE(
        contains(r.out, "filePath: " + ws.file("finished.check") + ", exists: true, result: Success, val: 1\n"));
    EXPECT_TRUE(
        contains(r.out, "filePath: " + ws.file("running.check") + ", exists: false, result: Failure, val: 0\n"));
    EXPECT_TRUE(
        contains(readFile(userData.file("app.log")), "Update image completed by its marker. unique_name: finished"));
    EXPECT_TRUE(contains(readFile(userData.file("app.log")), "Update image enable success. unique_name: markerless"));
}

// A run killed while it replaced its files left their temporaries: beside a
// record's marker in the workspace, in its image folder, among the job groups'
// records and the catalogue's copies. The next start removes them and names
// them in its log; a temporary of another instance still writing stays.
TEST(Startup, RemovesTheTemporariesAKilledRunLeftAndKeepsALiveWritersOwn) {
    RepairStore store;
    ASSERT_TRUE(store.migrated);
    auto& [userData, ws, db, migrated] = store;
    RowMap row{{"unique_name", std::string("IMG")},
               {"build_folder", std::string("IMG")},
               {"workspace", ws.path()},
               {"result", std::string("Success")}};
    ASSERT_TRUE(db.CreateOrUpdateByUniName("bsp_image", row, "unique_name", "IMG").ok());
    std::filesystem::create_directories(ws.file("IMG"));
    std::filesystem::create_directories(userData.file("job-groups"));
    const std::vector<std::string> killedAt = {ws.file("IMG.check"), ws.file("IMG/IMG.json"),
                                               userData.file("job-groups/4242.json"), userData.file("catalogue.json")};
    std::vector<std::string> killed;
    for (const auto& target : killedAt) {
        ReplacingWriter writer(target);
        ASSERT_FALSE(writer.temporary().empty()) << "no writer caught with its temporary for " << target;
        ASSERT_TRUE(writer.kill());
        killed.push_back(writer.temporary());
    }
    ReplacingWriter live(ws.file("IMG/modular.json"));
    ASSERT_FALSE(live.temporary().empty());
    // An older version's temporaries, which name no writer: one two days old
    // goes, one written an hour ago stays.
    auto olderForm = [](const std::string& path, std::chrono::hours ago) {
        writeFile(path, "half");
        const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                            (std::chrono::system_clock::now() - ago).time_since_epoch())
                            .count();
        const struct timespec times[2] = {{at, 0}, {at, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        return path;
    };
    killed.push_back(olderForm(ws.file(".IMG.check.tmp-1a2b3c4d"), std::chrono::hours(48)));
    killed.push_back(olderForm(userData.file("job-groups/.4243.json.tmp-0badf00d"), std::chrono::hours(48)));
    const std::string recent = olderForm(ws.file("IMG/.IMG.json.tmp-5e6f7a8b"), std::chrono::hours(1));

    auto r = runProcess({TARNWICK_BINARY}, {{"BSP_USER_DATA", userData.path()}, {"BSP_DIR", TARNWICK_BUILD_DIR}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = readFile(userData.file("app.log"));
    for (const auto& t : killed) {
        EXPECT_FALSE(std::filesystem::exists(t)) << t;
        // The job groups' are the records' own business, swept without a word.
        if (!contains(t, "/job-groups/")) {
            EXPECT_TRUE(contains(log, "Removed a temporary file an ended run left: " + t)) << log;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(live.temporary())) << "a live writer's temporary was removed";
    EXPECT_TRUE(std::filesystem::exists(recent)) << "an older-form temporary written an hour ago was removed";
}

}  // namespace
}  // namespace tarnwick
