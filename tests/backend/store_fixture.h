#pragma once
// A migrated database of the project's own schema in a scratch user-data folder.
#include "sqlite3/db.h"
#include "sqlite3/migrate.h"
#include "test_support.h"

namespace tarnwick::testing {

struct StoreFixture {
    TempDir userData;
    EnvOverride env{"BSP_USER_DATA", userData.path()};
    store::DB db{userData.file("tarnwick.db"), TARNWICK_BUILD_DIR};

    StoreFixture() {
        db.Initial();
        Status s = store::runMigrations(db);
        if (!s) throw std::runtime_error(s.error().text());
    }
    std::string appLog() const { return readFile(userData.file("app.log")); }
};

}  // namespace tarnwick::testing
