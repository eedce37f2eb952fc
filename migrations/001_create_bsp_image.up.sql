-- One image record per image folder (unique_name = the folder name).
CREATE TABLE IF NOT EXISTS bsp_image (
    iid                  INTEGER PRIMARY KEY AUTOINCREMENT,
    unique_name          TEXT DEFAULT '',
    job_id               TEXT DEFAULT '',
    platform             TEXT DEFAULT '',
    chipset              TEXT DEFAULT '',
    boardname            TEXT DEFAULT '',
    system               TEXT DEFAULT '',
    distro               TEXT DEFAULT '',
    memory               TEXT DEFAULT '',
    storage              TEXT DEFAULT '',
    storage_list         TEXT DEFAULT '',
    source               TEXT DEFAULT '',
    size                 INTEGER DEFAULT 0,
    workspace            TEXT DEFAULT '',
    download_url         TEXT DEFAULT '',
    checksum_url         TEXT DEFAULT '',
    sbom_url             TEXT DEFAULT '',
    release_url          TEXT DEFAULT '',
    manifest_xml         TEXT DEFAULT '',
    branch_name          TEXT DEFAULT '',
    build_folder         TEXT DEFAULT '',
    yocto_downloads_path TEXT DEFAULT '',
    modular              INTEGER DEFAULT 0,
    update_time          DATETIME,
    progress             INTEGER DEFAULT 0,
    result               TEXT DEFAULT 'Idle',
    enable               INTEGER DEFAULT 1
);
-- Partial: an empty key never identifies a record, so writes with it always insert.
CREATE UNIQUE INDEX IF NOT EXISTS bsp_image_unique_name ON bsp_image (unique_name) WHERE unique_name <> '';
