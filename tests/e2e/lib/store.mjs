// Writes image records straight into the program's real SQLite file, as the
// download and build jobs do, through Python's sqlite3 module (Debian's python3,
// which the demo services use too). The program reads the same file.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);

// Runs `statements`: [[sql, [values...]], ...] in one transaction; answers the
// rows of the last statement.
const SCRIPT = `
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
rows = []
with db:
    for sql, values in json.loads(sys.stdin.read()):
        rows = db.execute(sql, values).fetchall()
print(json.dumps(rows))
`;

export async function runSql(databaseFile, statements) {
  const child = execFileP('python3', ['-c', SCRIPT, databaseFile]);
  child.child.stdin.end(JSON.stringify(statements));
  const { stdout } = await child;
  return JSON.parse(stdout);
}

/** Inserts image records (column -> value maps); answers their ids. */
export async function insertImages(databaseFile, records) {
  const ids = [];
  for (const record of records) {
    const columns = Object.keys(record);
    const [[id]] = await runSql(databaseFile, [
      [`INSERT INTO bsp_image (${columns.join(',')}) VALUES (${columns.map(() => '?').join(',')})`, columns.map((c) => record[c])],
      ['SELECT last_insert_rowid()', []],
    ]);
    ids.push(id);
  }
  return ids;
}

/** Changes columns of the record with the given unique name. */
export async function updateImage(databaseFile, uniqueName, fields) {
  const columns = Object.keys(fields);
  await runSql(databaseFile, [
    [`UPDATE bsp_image SET ${columns.map((c) => `${c} = ?`).join(', ')} WHERE unique_name = ?`, [...columns.map((c) => fields[c]), uniqueName]],
  ]);
}

export async function countImages(databaseFile) {
  const [[n]] = await runSql(databaseFile, [['SELECT count(*) FROM bsp_image', []]]);
  return n;
}

/**
 * An image record as the jobs write it, for a product of the demo catalogue.
 * `fields` overrides columns.
 */
export function imageRecord({ source = 'download', platform = 'Aster', chipset = 'AS7', board = 'AS7-EVK', system = 'Debian 12', distro = 'V2.1.0', memory = '4GB', storage = 'eMMC', workspace = '/tmp', demoUrl = 'http://127.0.0.1:9', ...fields } = {}) {
  const parts = [platform, chipset, board, system, distro, memory];
  if (source === 'download') parts.push(storage.toLowerCase());
  const folder = `${parts.join('_')}_${source}`;
  const download = source === 'download';
  return {
    unique_name: folder,
    platform,
    chipset,
    boardname: board,
    system,
    distro,
    memory,
    storage: download ? storage : '',
    storage_list: download ? 'emmc,nvme,usb' : '',
    source,
    workspace,
    download_url: download ? `${demoUrl}/blob/images/${platform}/${board}/${system}/${distro}/${memory}/${folder}.tar.gz` : '',
    checksum_url: download ? `${demoUrl}/blob/images/${platform}/${board}/${system}/${distro}/${memory}/${folder}.tar.gz.md5` : '',
    sbom_url: download ? `${demoUrl}/pages/sbom/1.html` : '',
    release_url: download ? `${demoUrl}/pages/release/1.html` : '',
    manifest_xml: 'as7.xml',
    branch_name: 'aster_as7_debian12',
    build_folder: folder,
    update_time: new Date().toISOString().replace('T', ' ').replace('Z', '+00:00'),
    progress: 100,
    result: 'Success',
    enable: 1,
    ...fields,
  };
}
