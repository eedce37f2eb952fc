-- One source-downloads cache record per system version.
CREATE TABLE IF NOT EXISTS downloads (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    system_version TEXT DEFAULT '',
    downloads_path TEXT DEFAULT '',
    filename       TEXT DEFAULT '',
    update_time    DATETIME
);
CREATE UNIQUE INDEX IF NOT EXISTS downloads_system_version ON downloads (system_version) WHERE system_version <> '';
