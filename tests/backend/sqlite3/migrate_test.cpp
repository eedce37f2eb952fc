#include "sqlite3/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST(Migrations, DirtyVersionIsForcedCleanAndTheRestApplied) {
    Fixture f;
    f.file("1_a.up.sql", "CREATE TABLE a (x INTEGER);");
    f.file("2_b.up.sql", "CREATE TABLE b (x INTEGER);");
    f.file("3_c.up.sql", "CREATE TABLE c (x INTEGER);");
    {
        // An earlier run that stopped inside step 2.
        auto c = Connection::open(f.db.dbPath());
        ASSERT_TRUE(c.value().exec("CREATE TABLE schema_migrations (version INTEGER NOT NULL, dirty BOOLEAN NOT NULL);"
                                   "INSERT INTO schema_migrations VALUES (2, 1);"
                                   "CREATE TABLE a (x INTEGER);")
                        .ok());
    }
    ASSERT_TRUE(runMigrations(f.db).ok());
    std::string log = f.log();
    EXPECT_TRUE(contains(log, "Current database version: 2, dirty: true"));
    EXPECT_TRUE(contains(log, "Database is dirty, attempting to fix..."));
    EXPECT_TRUE(contains(log, "Successfully forced database version to 2"));
    EXPECT_TRUE(contains(log, "Database successfully migrated to version: 3, dirty: false"));
    EXPECT_TRUE(f.db.QueryAll("c").ok());
    EXPECT_FALSE(f.db.QueryAll("b").ok());  // the interrupted step counts as applied
}

TEST(Migrations, NewerDatabaseThanFilesStartsWithoutApplying) {
    Fixture f;
    for (int v = 1; v <= 3; ++v) f.file(std::to_string(v) + "_t.up.sql", "SELECT 1;");
    {
        auto c = Connection::open(f.db.dbPath());
        ASSERT_TRUE(c.value().exec("CREATE TABLE schema_migrations (version INTEGER NOT NULL, dirty BOOLEAN NOT NULL);"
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

TEST(Migrations, FailingStepIsReportedAndLeftDirty) {
    Fixture f;
    f.file("1_a.up.sql", "CREATE TABLE a (x INTEGER);");
    f.file("2_broken.up.sql", "CREATE TABLE oops (;");
    Status s = runMigrations(f.db);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().rfind("failed to run migrations: ", 0), 0u) << s.error().text();
    SchemaVersion v = f.version();
    EXPECT_EQ(v.version, 2u);
    EXPECT_TRUE(v.dirty);
    EXPECT_TRUE(f.db.QueryAll("a").ok());  // step 1 stayed applied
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
    for (const char* need : {"iid", "unique_name", "job_id", "platform", "chipset", "boardname", "system", "distro",
                             "memory", "storage", "storage_list", "source", "size", "workspace", "download_url",
                             "checksum_url", "sbom_url", "release_url", "manifest_xml", "branch_name", "build_folder",
                             "yocto_downloads_path", "modular", "update_time", "progress", "result", "enable"})
        EXPECT_NE(std::find(cols.begin(), cols.end(), need), cols.end()) << need;
}

}  // namespace
}  // namespace tarnwick::store
