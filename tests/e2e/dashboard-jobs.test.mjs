// The image dashboard on records the program's own jobs make: a download of a
// prebuilt image from the demo services and builds that run the simulator's
// build script, started through the bridge as the job pages start them. The
// dashboard learns of them only by reloading its table, so each row must show
// the job as the job records it: appearing, its progress moving, Stop, Retry,
// the end the job reaches, filters and search over them, and Delete.
// Saves pictures of the dashboard with these records in both themes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, WAIT_MS, waitFor } from './lib/harness.mjs';
import { countImages } from './lib/store.mjs';
import { dashboardPage, installDockerWithoutEngine } from './lib/dashboard.mjs';
import { SUDO_PASSWORD, installSudoStub } from './lib/sudo.mjs';
import {
  buildFolderName,
  buildLogChannel,
  buildProgressChannel,
  downloadFolderName,
  downloadLogChannel,
  downloadProgressChannel,
  lastPathPart,
  markerFileName,
} from '../../frontend/src/lib/naming.js';

const TOKEN = 'e2e-build-token-5f1c';

// The product record product selection makes for one catalogue entry: a
// download when `storage` is given, a build otherwise.
function productFor(catalogue, { platform, chipset, board, system, release, ram, storage }, workspace) {
  const found = (list, name) => {
    const entry = list.find((e) => e.name === name);
    assert.ok(entry, `catalogue entry ${name}`);
    return entry;
  };
  const os = found(found(found(found(catalogue.platform, platform).chipset, chipset).product, board).osDistro, system);
  const version = found(os.version, release);
  const images = storage ? found(version.image.ramSize, ram).storage : [];
  const image = storage ? images.find((s) => s.type === storage) : null;
  const product = {
    platform,
    chipSetName: chipset,
    boardName: board,
    systemVersion: system,
    distroVersion: release,
    RAMSize: ram.toLowerCase(),
    storageType: storage ? storage.toLowerCase() : '',
    storageTypeList: images.map((s) => s.type.toLowerCase()),
    workspace,
    downloadURL: image?.image ?? '',
    checksumURL: image?.imageMD5 ?? '',
    sbomURL: image?.sbom ?? '',
    releaseURL: image?.release ?? '',
    manifestXML: found(version.bsp.ramSize, ram).manifestXML,
    branchName: os.branch,
  };
  product.buildFolder = storage ? downloadFolderName(product) : buildFolderName(product);
  return product;
}

describe('image dashboard with records made by real jobs', () => {
  let app;
  let page;
  let workspace;
  let download;
  let build;
  let failing;
  let builds;

  // The one row of a job, found by its source and board (unique here).
  const rowOf = async (product, source) =>
    (await page.table()).find((r) => r.source === source && r.board === product.boardName) ?? null;

  // Follows a row through the dashboard's reloads until `done(row, seen)`;
  // answers that row and the progress figures seen while it was running, in
  // the order they came.
  async function followRow(what, product, source, done, timeoutMs = WAIT_MS) {
    const seen = new Set();
    const row = await waitFor(
      what,
      async () => {
        const r = await rowOf(product, source);
        if (r?.status === 'Processing') seen.add(Number.parseInt(r.progress, 10));
        return r && done(r, seen) ? r : null;
      },
      timeoutMs,
    );
    return { row, seen: [...seen] };
  }
  // Two different figures between 0 and 100 seen while the row was running.
  const moved = (r, seen) => r.status === 'Processing' && [...seen].filter((p) => p > 0 && p < 100).length >= 2;

  // The demo services send the image archive at `rate` bytes per second, once.
  const slowImage = (rate) =>
    app.demoControl('faults', { match: `^${new URL(download.downloadURL).pathname}$`, method: 'GET', rate, times: 1 });

  const jobLog = (product) => readFileSync(join(workspace, product.buildFolder, `${product.buildFolder}.log`), 'utf8');
  const secretsKept = (texts) => {
    for (const secret of [SUDO_PASSWORD, TOKEN]) {
      for (const text of texts) assert.equal(text.includes(secret), false, `a secret in ${text.slice(0, 80)}...`);
    }
  };

  before(async () => {
    // The simulated build script at its demo pace (about 25 s a build), so
    // that a build runs long enough to be watched.
    app = new App({ name: 'dashboard-jobs', env: { TARNWICK_DEMO_PACE: '1' } });
    installSudoStub(app);
    installDockerWithoutEngine(app);
    await app.start();
    await app.driver.manage().window().setRect({ width: 1200, height: 730 });
    page = dashboardPage(app);
    workspace = join(app.root, 'workspace');
    mkdirSync(workspace);
    const catalogue = await app.catalogue();
    const aster = { platform: 'Aster', chipset: 'AS7', board: 'AS7-EVK', system: 'Debian 12', release: 'V2.1.0', ram: '8GB' };
    download = productFor(catalogue, { ...aster, storage: 'NVMe' }, workspace);
    build = productFor(catalogue, aster, workspace);
    // Its manifest makes the simulated build fail in the kernel stage.
    failing = productFor(catalogue, { platform: 'Birch', chipset: 'BR2', board: 'BR2-Lab', system: 'Yocto 5.0 Scarthgap', release: 'V0.1.0', ram: '2GB' }, workspace);
    await page.open(SUDO_PASSWORD);
    await waitFor('the empty table', async () => page.shown('[data-test=image-empty]'));
  });

  after(async () => {
    await app?.stop();
  });

  test('a download appears on the dashboard with its progress moving; Stop asks and stops it', async () => {
    await slowImage(2000);
    const f = download.buildFolder;
    const call = await app.callInBackground('DownloadImage', downloadProgressChannel(f), downloadLogChannel(f),
      lastPathPart(download.downloadURL), markerFileName(f), true, SUDO_PASSWORD, download);
    const { row, seen } = await followRow('the download to move on the dashboard', download, 'download', moved);
    assert.equal(row.dimmed, false);
    assert.deepEqual(row.buttons, ['view', 'stop', 'cve', 'release', '(delete)']);
    assert.ok(seen.every((p, i) => i === 0 || p > seen[i - 1]), `figures seen: ${seen}`);

    await (await page.rowButton(row.id, 'stop')).click();
    assert.equal(await page.confirm(), 'Are you sure to cancel downloading?');
    const { row: stopped } = await followRow('the stopped download', download, 'download', (r) => r.status === 'Failure');
    const at = Number.parseInt(stopped.progress, 10);
    assert.ok(at > 0 && at < 100, `stopped at ${stopped.progress}`);
    assert.deepEqual(stopped.buttons, ['view', 'retry', 'cve', 'release', 'delete']);
    // The job itself ended as cancelled: a failed download, no image.
    assert.deepEqual(await app.settled(call).then(({ ok, value }) => ({ ok, value })), { ok: true, value: false });
    await app.waitForStderr(`CancelDownload by user: ${f}`);
    assert.match(jobLog(download), /\[INFO\] Download cancelled by user/);
    assert.equal(existsSync(join(workspace, markerFileName(f))), false);
  });

  test('Retry downloads it again: the row runs and ends in Success', async () => {
    const stopped = await rowOf(download, 'download');
    await slowImage(10000);
    await (await page.rowButton(stopped.id, 'retry')).click();
    await followRow('the retried download to run', download, 'download', (r) => r.status === 'Processing');
    const { row } = await followRow('the retried download to succeed', download, 'download', (r) => r.status === 'Success');
    assert.equal(row.id, stopped.id);
    assert.equal(row.progress, '100%');
    assert.deepEqual(row.buttons, ['flash', 'cve', 'release', 'delete']);
    assert.equal(readFileSync(join(workspace, markerFileName(download.buildFolder)), 'utf8'), `${lastPathPart(download.downloadURL)}\n`);
    const log = jobLog(download);
    assert.match(log, /\[INFO\] MD5 check passed/);
    assert.match(log, /\[SUCCESS\] Write check file success\./);
  });

  test('builds appear with their progress moving; Stop asks and stops one, the other ends as its script decides', async () => {
    builds = {};
    for (const [product, token] of [[build, TOKEN], [failing, '']]) {
      const f = product.buildFolder;
      builds[f] = await app.callInBackground('BuildImage', buildProgressChannel(f), buildLogChannel(f), SUDO_PASSWORD, token, product);
    }
    const { row, seen } = await followRow('the build to move on the dashboard', build, 'build', moved);
    assert.deepEqual(row.buttons, ['view', 'stop', '(delete)']);
    assert.ok(seen.every((p, i) => i === 0 || p > seen[i - 1]), `figures seen: ${seen}`);
    await (await page.rowButton(row.id, 'stop')).click();
    assert.equal(await page.confirm(), 'Are you sure to cancel building BSP image?');
    const { row: stopped } = await followRow('the stopped build', build, 'build', (r) => r.status === 'Failure');
    const at = Number.parseInt(stopped.progress, 10);
    assert.ok(at > 0 && at < 100, `stopped at ${stopped.progress}`);
    assert.deepEqual(stopped.buttons, ['view', 'retry', 'delete']);
    await app.settled(builds[build.buildFolder]);
    assert.match(jobLog(build), /\[INFO\] Build BSP image cancelled by user/);
    assert.equal(existsSync(join(workspace, markerFileName(build.buildFolder))), false);

    // The other build's script fails in its kernel stage.
    const failed = await followRow('the failing build to fail', failing, 'build', (r) => r.status === 'Failure', WAIT_MS * 2);
    assert.deepEqual(failed.row.buttons, ['view', 'retry', 'delete']);
    const failedCall = await app.settled(builds[failing.buildFolder]);
    assert.equal(failedCall.ok, false);
    assert.match(failedCall.error, /Error during command execution/);
    assert.match(jobLog(failing), /\[ERROR\] Build failed in stage: Compiling the kernel/);
    assert.equal(existsSync(join(workspace, markerFileName(failing.buildFolder))), false);
  });

  test('Retry runs the stopped build again, and it ends in Success', async () => {
    const stopped = await rowOf(build, 'build');
    await (await page.rowButton(stopped.id, 'retry')).click();
    await followRow('the retried build to run', build, 'build', (r) => r.status === 'Processing');
    const { row } = await followRow('the retried build to succeed', build, 'build', (r) => r.status === 'Success', WAIT_MS * 2);
    assert.equal(row.id, stopped.id);
    assert.equal(row.progress, '100%');
    assert.deepEqual(row.buttons, ['flash', 'delete']);
    // The image and its marker.
    assert.equal(readFileSync(join(workspace, markerFileName(build.buildFolder)), 'utf8'), `${build.buildFolder}\n`);
    const imagePath = JSON.parse(readFileSync(join(workspace, build.buildFolder, `${build.buildFolder}.json`), 'utf8')).ImagePath;
    assert.ok(existsSync(imagePath), imagePath);
    assert.match(jobLog(build), /\[SUCCESS\] BSP image build completed\./);
    secretsKept([app.stdout(), app.stderr(), app.appLog(), jobLog(build), jobLog(failing), jobLog(download)]);
  });

  test('filters, search and sorting over the jobs\' records', async () => {
    const boards = async () => (await page.table()).map((r) => `${r.source} ${r.board} ${r.status}`).sort();
    await waitFor('the three records', async () => (await page.table()).length === 3);
    await page.choose('image-source', 'Source: Build');
    await waitFor('the builds', async () => (await boards()).join() === 'build AS7-EVK Success,build BR2-Lab Failure');
    await page.choose('image-status', 'Status: Failure');
    await waitFor('the failed build', async () => (await boards()).join() === 'build BR2-Lab Failure');
    await page.choose('image-source', 'Source: Download');
    await waitFor('no failed download', async () => page.shown('[data-test=image-empty]'));
    await page.choose('image-status', 'Status: Success');
    await waitFor('the download', async () => (await boards()).join() === 'download AS7-EVK Success');
    await page.choose('image-source', 'Source: All');
    await page.choose('image-status', 'Status: All');

    const keyword = await page.css('[data-test=image-keyword] input');
    await keyword.sendKeys('scarthgap');
    await waitFor('the Yocto build', async () => (await boards()).join() === 'build BR2-Lab Failure');
    await page.typeOver(keyword, 'debian 12');
    await waitFor('the Debian records', async () => (await boards()).join() === 'build AS7-EVK Success,download AS7-EVK Success');
    await page.typeOver(keyword, '');
    await waitFor('all three again', async () => (await page.table()).length === 3);

    // Sorted by status: up, down, then back to the order of the records.
    const statuses = async () => (await page.table()).map((r) => r.status).join();
    const heading = () => page.css('[data-sort=result]');
    await (await heading()).click();
    await waitFor('failures first', async () => (await statuses()) === 'Failure,Success,Success');
    await (await heading()).click();
    await waitFor('failures last', async () => (await statuses()) === 'Success,Success,Failure');
    await (await heading()).click();
    await waitFor('unsorted', async () => (await (await heading()).getAttribute('data-arrow')) === '');
  });

  test('pictures of the dashboard with these records in both themes', async () => {
    await page.atRest();
    await app.screenshot('dashboard-jobs-dark');
    await page.checkContrast('[data-test=overview]', 'dashboard with job records, dark', 40);
    await page.pickMenu('menu-theme', '.overview-menu [data-theme=light]');
    await waitFor('light', async () => (await (await page.css('[data-test=overview]')).getAttribute('class')).includes('light-mode'));
    await page.atRest();
    await app.screenshot('dashboard-jobs-light');
    await page.checkContrast('[data-test=overview]', 'dashboard with job records, light', 40);
    await page.pickMenu('menu-theme', '.overview-menu [data-theme=dark]');
    await waitFor('dark', async () => !(await (await page.css('[data-test=overview]')).getAttribute('class')).includes('light-mode'));
  });

  test('Delete asks, then removes a job\'s record, folder and marker', async () => {
    for (const [product, source] of [[download, 'download'], [failing, 'build']]) {
      const row = await rowOf(product, source);
      await (await page.rowButton(row.id, 'delete')).click();
      assert.equal(await page.confirm(), 'Are you sure to delete this image?');
      await waitFor(`the ${source} row of ${product.boardName} to go`, async () => (await rowOf(product, source)) === null);
      assert.equal(existsSync(join(workspace, product.buildFolder)), false);
      assert.equal(existsSync(join(workspace, markerFileName(product.buildFolder))), false);
    }
    assert.equal(await countImages(app.databaseFile), 1);
    assert.deepEqual((await page.table()).map((r) => `${r.source} ${r.board} ${r.status}`), ['build AS7-EVK Success']);
  });
});
