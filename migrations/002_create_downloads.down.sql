DROP INDEX IF EXISTS downloads_system_version;
DROP TABLE IF EXISTS downloads;
