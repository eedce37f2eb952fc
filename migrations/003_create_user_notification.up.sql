-- One notification per catalogue entry that appeared after the first refresh.
-- Times are stored as UTC text ("YYYY-MM-DD hh:mm:ss[.f]+00:00"), so comparing
-- the text compares the instants.
CREATE TABLE IF NOT EXISTS user_notification (
    nid         INTEGER PRIMARY KEY AUTOINCREMENT,
    unique_name TEXT DEFAULT '',
    platform    TEXT DEFAULT '',
    chipset     TEXT DEFAULT '',
    boardname   TEXT DEFAULT '',
    system      TEXT DEFAULT '',
    distro      TEXT DEFAULT '',
    memory      TEXT DEFAULT '',
    storage     TEXT DEFAULT '',
    read        INTEGER DEFAULT 0,
    create_time DATETIME DEFAULT (strftime('%Y-%m-%d %H:%M:%f+00:00', 'now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS user_notification_unique_name ON user_notification (unique_name) WHERE unique_name <> '';
CREATE INDEX IF NOT EXISTS user_notification_read_time ON user_notification (read, create_time);
