/*
 * Brings the database schema up to date from numbered SQL files and records the reached version in
 * a one-row table. Migrator::create reads the folder into a map ordered by version and prepares
 * the database; up then applies the steps above the recorded version, each in its own transaction.
 * runMigrations drives this: it reads the version, repairs a dirty one, compares it with the
 * highest file number and runs up only if the files are not behind the database. The repair must
 * come before up, which refuses a dirty version.
 */
#include "sqlite3/migrate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <re2/re2.h>

#include "utilities/app_log.h"
#include "utilities/paths.h"
#include "utilities/system_text.h"

namespace tarnwick::store {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

struct Entry {
    std::string name;
    bool isDir;
};

Result<std::vector<Entry>> listDir(const std::string& folder) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return Error("open " + folder + ": " + errnoText(errno));
    std::vector<Entry> out;
    while (dirent* e = readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder. An entry that cannot be
        // examined is kept as a non-folder.
        bool isDir = stat(joinPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out.push_back({name, isDir});
    }
    // readdir promises no order; create sorts through its map, and maxMigrationVersion needs none.
    return out;
}

std::optional<std::uint64_t> parseVersion(const std::string& digits) {
    // The largest 19-digit number is below 2^64, so stoull cannot overflow here. Leading zeros
    // count towards the length but not the value: "000012" gives 12.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    return std::stoull(digits);
}

}  // namespace

Result<std::uint64_t> maxMigrationVersion(const std::string& folder) {
    static const RE2 pattern(R"(^(\d+)_.*\.(up|down)\.sql$)");
    auto entries = listDir(folder);
    if (!entries) return entries.error();
    std::uint64_t best = 0;
    for (const auto& e : entries.value()) {
        std::string digits;
        // The whole name must match: "000003_add.up.sql" yields "000003", and "notes.sql" is
        // passed over. Down files count here too, unlike in create.
        if (e.isDir || !RE2::FullMatch(e.name, pattern, &digits)) continue;
        if (auto v = parseVersion(digits); v && *v > best) best = *v;
    }
    // Stays 0 when no file qualifies.
    return best;
}

Result<Migrator> Migrator::create(const std::string& folder, const std::string& dbPath) {
    static const RE2 upFile(R"(^(\d+)_.*\.up\.sql$)");
    auto entries = listDir(folder);
    if (!entries) return entries.error();
    std::map<std::uint64_t, std::string> ups;
    for (const auto& e : entries.value()) {
        std::string digits;
        if (e.isDir || !RE2::FullMatch(e.name, upFile, &digits)) continue;
        auto v = parseVersion(digits);
        if (!v) continue;
        // Names that differ can carry the same number, as 1_a.up.sql and 01_b.up.sql do. Their
        // order would be undefined, so nothing is run.
        if (!ups.emplace(*v, joinPath(folder, e.name)).second) return Error("duplicate migration file: " + e.name);
    }
    // Opened without a pool, so the connection closes with the Migrator. WAL mode is stored in the
    // database file and therefore also holds for connections opened later.
    auto c = Connection::open(dbPath);
    if (!c) return c.error();
    // WAL lets the page's polling read while a job writes.
    if (Status s = c.value().exec("PRAGMA journal_mode=WAL"); !s) return s.error();
    if (Status s = c.value().exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER NOT NULL, dirty BOOLEAN NOT NULL)");
        !s)
        return s.error();
    return Migrator(std::move(c.value()), std::move(ups));
}

Result<std::optional<SchemaVersion>> Migrator::version() const {
    auto rows = queryRows(conn_, "SELECT version, dirty FROM schema_migrations LIMIT 1", {});
    if (!rows) return rows.error();
    // No row means that no step was ever recorded, which runMigrations logs as an empty database.
    if (rows.value().empty()) return std::optional<SchemaVersion>{};
    auto& r = rows.value().front();
    SchemaVersion v;
    v.version = static_cast<std::uint64_t>(std::get<std::int64_t>(r["version"]));
    const auto& d = r["dirty"];
    // columnValue gives a bool only for a column declared BOOLEAN; a table created with another
    // declared type gives an integer.
    v.dirty = std::holds_alternative<bool>(d) ? std::get<bool>(d) : std::get<std::int64_t>(d) != 0;
    return std::optional<SchemaVersion>(v);
}

Status Migrator::writeVersion(std::uint64_t version, bool dirty) const {
    // Deleting first keeps the table at one row. Callers must hold a transaction, as force and up
    // do, or a failure between the two statements would lose the version.
    if (Status s = conn_.exec("DELETE FROM schema_migrations"); !s) return s;
    auto st = conn_.prepare("INSERT INTO schema_migrations (version, dirty) VALUES (?, ?)");
    if (!st) return st.error();
    if (Status s = st.value().bindAll({Value(static_cast<std::int64_t>(version)), Value(dirty)}); !s) return s;
    if (auto r = st.value().step(); !r) return r.error();
    return {};
}

Status Migrator::force(std::uint64_t version) const {
    auto tx = Transaction::begin(conn_, true);
    if (!tx) return tx.error();
    // Only the record changes; no migration file is run.
    if (Status s = writeVersion(version, false); !s) return s;
    return tx.value().commit();
}

bool Migrator::hasStep(std::uint64_t version) const { return ups_.count(version) > 0; }

std::uint64_t Migrator::stepBefore(std::uint64_t version) const {
    // Finds the highest step below the given version, which need not exist itself. With steps 1, 2
    // and 5, version 5 gives 2, version 4 gives 2 and version 1 gives 0.
    auto it = ups_.lower_bound(version);
    return it == ups_.begin() ? 0 : std::prev(it)->first;
}

Result<bool> Migrator::up() const {
    auto current = version();
    if (!current) return current.error();
    std::uint64_t from = current.value() ? current.value()->version : 0;
    if (current.value() && current.value()->dirty)
        return Error("Dirty database version " + std::to_string(from) + ". Fix and force version.");
    bool applied = false;
    // The map runs upwards, so with version 3 recorded and files 1 to 5, steps 4 and 5 run in that
    // order. A file added later with a number below the recorded version is not run.
    for (auto it = ups_.upper_bound(from); it != ups_.end(); ++it) {
        std::ifstream in(it->second, std::ios::binary);
        if (!in) return Error("open " + it->second + ": " + errnoText(errno));
        std::stringstream body;
        // An empty file leaves the body empty, and the step then only records its version.
        body << in.rdbuf();
        // The step, its version and its dirty flag commit together or not at
        // all: a step that fails or is killed leaves the previous version clean
        // and is applied again at the next start.
        auto tx = Transaction::begin(conn_, true);
        if (!tx) return tx.error();
        if (Status s = writeVersion(it->first, true); !s) return s.error();
        if (Status s = conn_.exec(body.str()); !s)
            return Error("migration failed: " + s.error().text() + " (details: " + it->second + ")");
        // A COMMIT or ROLLBACK inside the file ends tx early and returns the connection to
        // autocommit, so the flag update below would no longer belong to the step's transaction.
        if (sqlite3_get_autocommit(conn_.raw()))
            return Error("migration failed: the step ended its own transaction (details: " + it->second + ")");
        if (Status s = conn_.exec("UPDATE schema_migrations SET dirty = 0"); !s) return s.error();
        if (Status s = tx.value().commit(); !s) return s.error();
        // Steps committed earlier in this loop stay in place if a later one fails.
        applied = true;
    }
    return applied;
}

Status runMigrations(const DB& db) {
    auto log = [](const std::string& line) { WriteAppLog(line, true); };
    log("Initializing database migration...");
    log("DB Path: " + db.dbPath());
    log("Migration Path: " + db.migrationPath());

    auto m = Migrator::create(db.migrationPath(), db.dbPath());
    if (!m) return m.error().wrap("failed to create migrate instance");
    const Migrator& runner = m.value();

    auto current = runner.version();
    if (!current) return current.error().wrap("failed to get current version");
    std::uint64_t recorded = 0;
    if (!current.value()) {
        log("Database is empty, will run all migrations");
    } else {
        recorded = current.value()->version;
        bool dirty = current.value()->dirty;
        log("Current database version: " + std::to_string(recorded) + ", dirty: " + (dirty ? "true" : "false"));
        if (dirty) {
            // Only an older program leaves a dirty row: it committed the flag on
            // its own before the step's transaction, so the step itself never
            // committed and the schema is still the one before it. Going back to
            // that version applies the step again; a step without a file here
            // cannot be, and counts as applied.
            log("Database is dirty, attempting to fix...");
            // With steps 1, 2 and 3 and a dirty version 3, the target is 2 and up runs step 3
            // again. A dirty version 9 without a file stays 9 and is only marked clean.
            std::uint64_t target = runner.hasStep(recorded) ? runner.stepBefore(recorded) : recorded;
            if (Status s = runner.force(target); !s)
                return s.error()
                    .wrap("failed to force version " + std::to_string(target))
                    .wrap("failed to fix dirty database");
            log("Successfully forced database version to " + std::to_string(target));
            recorded = target;
        }
    }

    auto maxFile = maxMigrationVersion(db.migrationPath());
    if (!maxFile) return maxFile.error().wrap("failed to scan migration dir");
    log("Max migration file " + std::to_string(maxFile.value()));

    // A database ahead of its files is logged and left as it is, not treated as an error. Equal
    // numbers go to up, which then finds nothing to apply.
    if (maxFile.value() < recorded) {
        log("DB version " + std::to_string(recorded) + " > max migration file " + std::to_string(maxFile.value()) +
            " \xE2\x80\x94 migration files missing");
    } else {
        // up reads the version from the table again and so starts from the one forced above.
        auto applied = runner.up();
        if (!applied) return applied.error().wrap("failed to run migrations");
        if (!applied.value()) {
            log("Database is already up to date");
            return {};
        }
    }

    auto after = runner.version();
    if (!after) return after.error().wrap("failed to get new version");
    SchemaVersion v = after.value().value_or(SchemaVersion{});
    log("Database successfully migrated to version: " + std::to_string(v.version) +
        ", dirty: " + (v.dirty ? "true" : "false"));
    return {};
}

}  // namespace tarnwick::store
