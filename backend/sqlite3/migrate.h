#pragma once
// Schema migrations from a folder of "N_title.up.sql" files, with the applied
// version and a dirty flag kept in the table "schema_migrations".
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sqlite3/connection.h"
#include "sqlite3/db.h"
#include "utilities/result.h"

namespace tarnwick::store {

struct SchemaVersion {
    std::uint64_t version = 0;
    bool dirty = false;
};

class Migrator {
public:
    // Reads the folder's up files and opens the database (created if missing).
    static Result<Migrator> create(const std::string& folder, const std::string& dbPath);

    // nullopt when no version has been recorded yet.
    Result<std::optional<SchemaVersion>> version() const;
    // Records `version` clean.
    Status force(std::uint64_t version) const;
    // Whether an up file of `version` is here; the highest version of an up file
    // below `version` (0 when none).
    bool hasStep(std::uint64_t version) const;
    std::uint64_t stepBefore(std::uint64_t version) const;
    // Applies every up file above the recorded version, each in one transaction
    // with its version and the dirty flag (set at its start, cleared at its end),
    // so a step that fails or is interrupted leaves no trace. Returns false when
    // there was nothing to apply.
    Result<bool> up() const;

private:
    Migrator(Connection c, std::map<std::uint64_t, std::string> ups) : conn_(std::move(c)), ups_(std::move(ups)) {}
    // Replaces the recorded version, inside the caller's transaction.
    Status writeVersion(std::uint64_t version, bool dirty) const;
    Connection conn_;
    std::map<std::uint64_t, std::string> ups_;  // version -> file path
};

// Highest version among the folder's migration files (up or down), 0 when none.
Result<std::uint64_t> maxMigrationVersion(const std::string& folder);

// Brings the schema of `db` up to date, logging every step.
Status runMigrations(const DB& db);

}  // namespace tarnwick::store
