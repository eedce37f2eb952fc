#include "sqlite3/migrate.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "log_stream/child.h"
#include "test_support.h"

namespace tarnwick::store {
namespace {

using namespace tarnwick::testing;

// A user-data folder and an installation folder with the given migration files.
struct Fixture {
    TempDir userData, install;
    EnvOverride env{"BSP_USER_DATA", userData.path()};
    DB db{userData.file("tarnwick.db"), install.path()};

    Fixture() {
        db.Initial();
        std::filesystem::create_directories(db.migrationPath());
    }
    void file(const std::string& name, const std::string& sql) { writeFile(db.migrationPath() + "/" + name, sql); }
    std::string log() const { return readFile(userData.file("app.log")); }
    SchemaVersion version() const {
        auto m = Migrator::create(db.migrationPath(), db.dbPath());
        auto v = m.value().version();
        return v.value().value();
    }
};

TEST(Migrations, EmptyDatabaseGetsEveryStepThenIsUpToDate) {
    Fixture f;
    f.file("1_a.up.sql", "CREATE TABLE a (x INTEGER);");
    f.file("1_a.down.sql", "DROP TABLE a;");
    f.file("5_b.up.sql", "CREATE TABLE b (y TEXT); INSERT INTO b VALUES ('one');");
    ASSERT_TRUE(runMigrations(f.db).ok());
    std::string log = f.log();
    EXPECT_TRUE(contains(log, "Initializing database migration..."));
    EXPECT_TRUE(contains(log, "DB Path: " + f.db.dbPath()));
    EXPECT_TRUE(contains(log, "Migration Path: " + f.db.migrationPath()));
    EXPECT_TRUE(contains(log, "Database is empty, will run all migrations"));
    EXPECT_TRUE(contains(log, "Max migration file 5"));
    EXPECT_TRUE(contains(log, "Database successfully migrated to version: 5, dirty: false"));
    EXPECT_EQ(f.version().version, 5u);

    ASSERT_TRUE(runMigrations(f.db).ok());
    log = f.log();
    EXPECT_TRUE(contains(log, "Current database version: 5, dirty: false"));
    EXPECT_TRUE(contains(log, "Database is already up to date"));
    // The second run applied nothing: the insert of step 5 ran once.
    auto rows = f.db.QueryAll("b");
    EXPECT_EQ(rows.value().size(), 1u);
}

// A dirty row is what an older program left: it committed the flag before the
// step's own transaction, so that transaction never committed. The step is
// applied again instead of being counted as done.
TEST(Migrations, DirtyRowOfAnOlderProgramGetsItsStepAppliedAgain) {
    Fixture f;
    f.file("1_a.up.sql", "CREATE TABLE a (x INTEGER);");
    f.file("2_b.up.sql", "CREATE TABLE b (x INTEGER);");
    f.file("3_c.up.sql", "CREATE TABLE c (x INTEGER);");
    {
        // An earlier run that stopped inside step 2.
        auto c = Connection::open(f.db.dbPath());
        ASSERT_TRUE(c.value()
                        .exec("CREATE TABLE schema_migrations (version INTEGER NOT NULL, dirty BOOLEAN NOT NULL);"
                              "INSERT INTO schema_migrations VALUES (2, 1);"
                              "CREATE TABLE a (x INTEGER);")
                        .ok());
    }
    ASSERT_TRUE(runMigrations(f.db).ok());
    std::string log = f.log();
    EXPECT_TRUE(contains(log, "Current database version: 2, dirty: true"));
    EXPECT_TRUE(contains(log, "Database is dirty, attempting to fix..."));
    EXPECT_TRUE(contains(log, "Successfully forced database version to 1"));
    EXPECT_TRUE(contains(log, "Database successfully migrated to version: 3, dirty: false"));
    EXPECT_TRUE(f.db.QueryAll("b").ok());  // the interrupted step, applied now
    EXPECT_TRUE(f.db.QueryAll("c").ok());
}

// A dirty step that has no file here (a newer program's) cannot be applied
// again: it stays counted as applied, and the newer schema is left alone.
TEST(Migrations, DirtyRowWithoutItsFileIsForcedCleanAtItsVersion) {
    Fixture f;
    for (int v = 1; v <= 3; ++v) f.file(std::to_string(v) + "_t.up.sql", "SELECT 1;");
    {
        auto c = Connection::open(f.db.dbPath());
        ASSERT_TRUE(c.value()
                        .exec("CREATE TABLE schema_migrations (version INTEGER NOT NULL, dirty BOOLEAN NOT NULL);"
                              "INSERT INTO schema_migrations VALUES (7, 1);")
                        .ok());
    }
    ASSERT_TRUE(runMigrations(f.db).ok());
    std::string log = f.log();
    EXPECT_TRUE(contains(log, "Successfully forced database version to 7"));
    EXPECT_TRUE(contains(log, "DB version 7 > max migration file 3 \xE2\x80\x94 migration files missing"));
    EXPECT_TRUE(contains(log, "Database successfully migrated to version: 7, dirty: false"));
}

TEST(Migrations, NewerDatabaseThanFilesStartsWithoutApplying) {
    Fixture f;
    for (int v = 1; v <= 3; ++v) f.file(std::to_string(v) + "_t.up.sql", "SELECT 1;");
    {
        auto c = Connection::open(f.db.dbPath());
        ASSERT_TRUE(c.value()
                        .exec("CREATE TABLE schema_migrations (version INTEGER NOT NULL, dirty BOOLEAN NOT NULL);"
                              "INSERT INTO schema_migrations VALUES (5, 0);")
                        .ok());
    }
    ASSERT_TRUE(runMigrations(f.db).ok());
    std::string log = f.log();
    EXPECT_TRUE(contains(log, "DB version 5 > max migration file 3 \xE2\x80\x94 migration files missing"));
    EXPECT_TRUE(contains(log, "Database successfully migrated to version: 5, dirty: false"));
}

TEST(Migrations, OddNamesDoNotCountTowardTheHighestVersion) {
    TempDir dir;
    writeFile(dir.file("2_ok.up.sql"), "");
    writeFile(dir.file("x9_bad.up.sql"), "");
    writeFile(dir.file("7_extra.up.sql.bak"), "");
    writeFile(dir.file("8_side.sql"), "");
    std::filesystem::create_directory(dir.file("9_folder.up.sql"));
    EXPECT_EQ(maxMigrationVersion(dir.path()).value(), 2u);
}

// A failed step leaves no trace: the previous version stays recorded clean,
// and the next start applies the step again.
TEST(Migrations, FailingStepLeavesThePreviousVersionCleanAndIsAppliedAgain) {
    Fixture f;
    f.file("1_a.up.sql", "CREATE TABLE a (x INTEGER);");
    f.file("4_broken.up.sql", "CREATE TABLE partial (x INTEGER); CREATE TABLE oops (;");
    Status s = runMigrations(f.db);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().rfind("failed to run migrations: migration failed: ", 0), 0u) << s.error().text();
    SchemaVersion v = f.version();
    EXPECT_EQ(v.version, 1u);
    EXPECT_FALSE(v.dirty);
    EXPECT_TRUE(f.db.QueryAll("a").ok());         // step 1 stayed applied
    EXPECT_FALSE(f.db.QueryAll("partial").ok());  // step 4 not even in part

    f.file("4_broken.up.sql", "CREATE TABLE partial (x INTEGER); CREATE TABLE oops (y TEXT);");
    ASSERT_TRUE(runMigrations(f.db).ok());
    std::string log = f.log();
    EXPECT_TRUE(contains(log, "Current database version: 1, dirty: false"));
    EXPECT_TRUE(contains(log, "Database successfully migrated to version: 4, dirty: false"));
    EXPECT_FALSE(contains(log, "Database is already up to date"));
    EXPECT_TRUE(f.db.QueryAll("partial").ok());
    EXPECT_TRUE(f.db.QueryAll("oops").ok());
}

// A step that commits on its own would break the all-or-nothing of its step:
// it is refused with a clear error.
TEST(Migrations, StepThatEndsItsOwnTransactionIsRefused) {
    Fixture f;
    f.file("1_a.up.sql", "CREATE TABLE a (x INTEGER); COMMIT;");
    Status s = runMigrations(f.db);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(contains(s.error().text(), "the step ended its own transaction")) << s.error().text();
}

// The program killed (kill -9) in the middle of a slow step: the previous
// version stays clean and the next start applies the step.
TEST(Migrations, ProgramKilledDuringASlowStepGetsTheStepAtTheNextStart) {
    Fixture f;
    // Step 1 holds the knob that keeps step 2 busy; the test turns it down
    // after the kill. Step 2 first writes more than the page cache holds, so its
    // pages spill into the write-ahead log (how the test sees it is under way),
    // then counts to the knob.
    f.file("1_knob.up.sql", "CREATE TABLE knob (n INTEGER); INSERT INTO knob VALUES (1000000000000);");
    f.file("2_slow.up.sql",
           "CREATE TABLE filler (x BLOB);"
           "INSERT INTO filler WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 12000)"
           " SELECT randomblob(1000) FROM c;"
           "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < (SELECT n FROM knob))"
           " SELECT count(*) FROM c;"
           "CREATE TABLE slow_done (x INTEGER);");
    ChildOptions o;
    o.program = TARNWICK_BINARY;
    o.environment = childEnvironment({{"BSP_USER_DATA", f.userData.path()}, {"BSP_DIR", f.install.path()}}).value();
    o.workDir = f.userData.path();
    auto program = ChildProcess::start(o);
    ASSERT_TRUE(program.ok()) << program.error().text();
    struct Reap {
        ChildProcess& child;
        ~Reap() {
            (void)child.signalGroup(SIGKILL);
            child.wait();
        }
    } reap{*program.value()};
    auto walSize = [&] {
        std::error_code ec;
        auto size = std::filesystem::file_size(f.db.dbPath() + "-wal", ec);
        return ec ? 0 : size;
    };
    ASSERT_TRUE(eventually([&] { return contains(f.log(), "Max migration file 2") && walSize() > (4u << 20); }))
        << f.log();
    ASSERT_EQ(program.value()->signalGroup(SIGKILL).ok(), true);
    EXPECT_EQ(program.value()->wait().text(), "signal: killed");

    SchemaVersion v = f.version();
    EXPECT_EQ(v.version, 1u);
    EXPECT_FALSE(v.dirty);
    {
        auto c = Connection::open(f.db.dbPath());
        ASSERT_TRUE(c.value().exec("UPDATE knob SET n = 1").ok());
    }
    ASSERT_TRUE(runMigrations(f.db).ok());
    EXPECT_TRUE(contains(f.log(), "Database successfully migrated to version: 2, dirty: false"));
    EXPECT_TRUE(f.db.QueryAll("slow_done").ok());
}

TEST(Migrations, MissingFolderCannotCreateTheRunner) {
    TempDir userData, install;
    EnvOverride env("BSP_USER_DATA", userData.path());
    DB db(userData.file("tarnwick.db"), install.path());
    db.Initial();
    Status s = runMigrations(db);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().rfind("failed to create migrate instance: ", 0), 0u) << s.error().text();
}

TEST(Migrations, ProjectMigrationsGiveTheThreeTables) {
    TempDir userData;
    EnvOverride env("BSP_USER_DATA", userData.path());
    DB db(userData.file("tarnwick.db"), TARNWICK_BUILD_DIR);
    db.Initial();
    ASSERT_TRUE(runMigrations(db).ok());
    auto c = db.OpenDB();
    for (const char* t : {"bsp_image", "downloads", "user_notification"}) {
        auto cols = tableColumns(c.value(), t);
        ASSERT_TRUE(cols.ok());
        EXPECT_FALSE(cols.value().empty()) << t;
    }
    auto cols = tableColumns(c.value(), "bsp_image").value();
    for (const char* need : {"iid",          "unique_name",
                             "job_id",       "platform",
                             "chipset",      "boardname",
                             "system",       "distro",
                             "memory",       "storage",
                             "storage_list", "source",
                             "size",         "workspace",
                             "download_url", "checksum_url",
                             "sbom_url",     "release_url",
                             "manifest_xml", "branch_name",
                             "build_folder", "yocto_downloads_path",
                             "modular",      "update_time",
                             "progress",     "result",
                             "enable"})
        EXPECT_NE(std::find(cols.begin(), cols.end(), need), cols.end()) << need;
}

}  // namespace
}  // namespace tarnwick::store
