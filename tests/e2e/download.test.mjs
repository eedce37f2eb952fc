// The download page and the source-downloads cache in the real window, against
// the demo services' blobs: a download running live to completion, the question
// before downloading an image again, cancel and retry, and a cache download.
// Saves pictures of the page and its dialogs in both themes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, WAIT_MS, waitFor, waitForWindows, xdotool } from './lib/harness.mjs';
import { SUDO_PASSWORD, installSudoStub } from './lib/sudo.mjs';
import { catalogue, startScreens } from './lib/screens.mjs';

const en = catalogue('en-US');

const FOLDER = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_emmc_download';
// The image of that choice on the demo services (about 100 KB).
const IMAGE_BLOB = '^/blob/images/aster/as7-evk/yocto-4-0-kirkstone/V1\\.10\\.0/2gb/.*emmc\\.tar\\.gz$';

describe('download page and source-downloads cache', () => {
  let app;
  let h;
  let workspace;
  let viewerCalls;

  // The job state and the bar's percent read in one script: the bar leaves the
  // page the moment the job ends, so two separate reads can straddle that change.
  const progress = () =>
    h.driver.executeScript(`
      const page = document.querySelector('[data-screen=download]');
      const bar = document.querySelector('[data-test=download-progress]');
      return { job: page ? Number(page.dataset.job) : null, percent: bar ? Number(bar.getAttribute('aria-valuenow')) : null };`);
  const job = async () => (await progress()).job;
  const moving = async () => {
    const now = await progress();
    return now.job === 1 && now.percent > 0;
  };
  const pageLog = () => h.textOf('[data-test=download-log]');

  // Transfers of the demo services' image blob at `rate` bytes per second, once.
  const slowImage = (rate) => app.demoControl('faults', { match: IMAGE_BLOB, method: 'GET', rate, times: 1 });

  async function continueToDownload() {
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=download]');
  }

  // Back to product selection and on to the download page again, whose question
  // is answered "Yes": a slowed transfer of the image starts and moves.
  async function downloadAgainSlowly() {
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=environment]');
    await h.atRest();
    await continueToDownload();
    await h.waitForSelector('[data-test=override-yes]');
    await slowImage(4000);
    await h.css('[data-test=override-yes]').click();
    await waitFor('the transfer to move', moving);
  }

  // Watches the running download until it ends; answers the percents seen.
  async function followDownload(onRunning) {
    const seen = new Set();
    await waitFor(
      'the download to end',
      async () => {
        const { job: state, percent: p } = await progress();
        if (state === 1 && p !== null) {
          if (!seen.has(p)) {
            seen.add(p);
            await onRunning?.(p);
          }
        }
        return state === 3 || state === 2;
      },
      WAIT_MS * 2,
    );
    return [...seen];
  }

  before(async () => {
    app = new App({ name: 'download' });
    installSudoStub(app);
    viewerCalls = app.stubCommand('xdg-open');
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-workspace-'));
    // The workspace product selection starts with (its row's folder dialog is exercised elsewhere).
    writeFileSync(join(app.userData, 'working_directory.txt'), workspace);
    h = await startScreens(app);
  });

  after(async () => {
    await app?.stop();
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  test('the download runs live with moving progress and log, completes, and Continue reaches the flash page', async () => {
    await slowImage(10000);
    await h.enterSelection('flash');
    assert.equal(await h.textOf('[data-test=workspace]'), workspace);
    await continueToDownload();
    assert.equal(await h.textOf('[data-test=download-title]'), en.download['title-start']);
    let pictured = false;
    const seen = await followDownload(async (p) => {
      if (!pictured && p > 20 && p < 80) {
        pictured = true;
        // The page words the transfer itself: bytes, then a measured speed and the time left
        // as a person reads it, never the job's "minutes" with decimals.
        const line = await h.textOf('[data-test=download-status]');
        assert.match(line, /^(\d+\.\d (B|KB|MB|GB) \/ \d+\.\d (KB|MB|GB)|\d+(\.\d+)? (B|KB|MB|GB)\/s - .*)$/, line);
        assert.doesNotMatch(line, /mins left|minutes/, line);
        await h.inBothThemes('download-running');
      }
    });
    assert.equal(await job(), 3, await pageLog());
    assert.ok(seen.filter((p) => p > 0 && p < 100).length >= 2, `percents seen: ${seen}`);
    assert.equal(await h.textOf('[data-test=download-status]'), en.download.status.completed);
    assert.match(await h.textOf('[data-test=space-note]'), /^System requires up to \d+\.\d KB of available disk space during setup\.$/);
    const log = await pageLog();
    assert.match(log, /\[INFO\] Download complete/);
    assert.match(log, /\[SUCCESS\] Write check file success\./);
    // The log has followed its end: its last line is in view.
    await waitFor('the log at its end', () =>
      h.driver.executeScript(`
        const area = document.querySelector('[data-test=download-log]');
        return area.scrollTop + area.clientHeight >= area.scrollHeight - 1;`),
    );
    assert.ok(existsSync(join(workspace, `${FOLDER}.check`)));
    assert.ok(existsSync(join(workspace, FOLDER, 'boot.img')) || existsSync(join(workspace, FOLDER)), 'unpacked');
    await h.inBothThemes('download-completed');

    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=flash]');
  });

  test('entering again asks before downloading the same image; "Cancel" shows it completed', async () => {
    // Back from the flash page: shown as completed, nothing asked.
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=download]');
    await waitFor('the completed state', async () => (await job()) === 3);
    assert.equal(await h.present('[data-test=override-text]'), false);

    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=environment]');
    await h.atRest();
    await continueToDownload();
    await h.waitForSelector('[data-test=override-text]');
    assert.equal(await h.textOf('[data-test=override-text]'), en.dialog['override-download'].trim());
    await h.inBothThemes('download-override', '.dialog-box');
    await h.css('[data-test=override-no]').click();
    await h.atRest();
    assert.equal(await job(), 3);
    assert.equal(await h.textOf('[data-test=download-title]'), en.download['title-continue']);
    assert.match(await pageLog(), /\[SUCCESS\] Write check file success\./);
    assert.equal(await h.css('[data-test=step-continue]').isEnabled(), true);
  });

  test("the log buttons open the job's log in the viewer and save a copy through the save dialog", async () => {
    const jobLog = join(workspace, FOLDER, `${FOLDER}.log`);
    await h.css('[data-test=download-logfile-open]').click();
    await waitFor('the viewer to be started', async () => existsSync(viewerCalls) && readFileSync(viewerCalls, 'utf8').includes('---'));
    assert.equal(readFileSync(viewerCalls, 'utf8'), `${jobLog}\n---\n`);

    const copy = join(app.root, 'saved-download.log');
    await h.css('[data-test=download-logfile-download]').click();
    const [dialog] = await waitForWindows('^Save Log File$');
    await xdotool('windowfocus', '--sync', dialog);
    // The name field holds the proposed name, selected: a whole path replaces it.
    await xdotool('key', '--clearmodifiers', 'ctrl+a');
    await xdotool('type', '--delay', '15', copy);
    await xdotool('key', '--clearmodifiers', 'Return');
    await waitFor('the copy to be saved', async () => existsSync(copy) && readFileSync(copy, 'utf8') === readFileSync(jobLog, 'utf8'));
    assert.match(readFileSync(copy, 'utf8'), /\[SUCCESS\] Write check file success\./);
  });

  test('a cancelled download reads as cancelled, and Retry starts again', async () => {
    await downloadAgainSlowly();
    await h.css('[data-test=download-cancel]').click();
    await h.waitForSelector('[data-test=cancel-text]');
    assert.equal(await h.textOf('[data-test=cancel-text]'), en.dialog['cancel-download'].trim());
    await h.inBothThemes('download-cancel-question', '.dialog-box');
    await h.css('[data-test=cancel-yes]').click();
    await waitFor('the ended state', async () => (await job()) === 2);
    assert.equal(await h.textOf('[data-test=download-status]'), en.download.status.cancelled);
    // The cancel is no error: the log marks none of its lines as one.
    await waitFor('the transfer\'s last line', async () => /Download Failed:context canceled/.test(await pageLog()));
    assert.deepEqual(await h.textsOf('[data-test=download-log] .log-line.error'), []);
    assert.equal(await h.css('[data-test=step-continue]').isEnabled(), false);
    assert.equal(existsSync(join(workspace, `${FOLDER}.check`)), false);
    await h.inBothThemes('download-failed');

    await h.css('[data-test=download-retry]').click();
    await waitFor('the running state', async () => (await job()) !== 2);
    await followDownload();
    assert.equal(await job(), 3, await pageLog());
    assert.ok(existsSync(join(workspace, `${FOLDER}.check`)));
  });

  test('the password reached no output, no log and no job log', async () => {
    const jobLog = readFileSync(join(workspace, FOLDER, `${FOLDER}.log`), 'utf8');
    assert.match(jobLog, /\[INFO\] Start extracting file/);
    for (const text of [app.stdout(), app.stderr(), app.appLog(), jobLog]) assert.equal(text.includes(SUDO_PASSWORD), false);
  });

  test('Back during a running download asks first; "Yes" cancels it before leaving', async () => {
    await downloadAgainSlowly();
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-test=cancel-yes]');
    await h.css('[data-test=cancel-yes]').click();
    await h.waitForSelector('[data-screen=environment]');
    await app.waitForStderr('CancelDownload by user: ' + FOLDER);
    await h.atRest();
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=action]');
  });

  test('the cache dialog downloads the simulator\'s package, and the row then reads available', async () => {
    const cache = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-cache-'));
    try {
      await h.enterSelection('build');
      await waitFor('the cache row', () => h.present('[data-test=cache-row]'));
      assert.equal(await h.textOf('[data-test=cache-row]'), en.environment['yocto-downloads-ready-to-download']);
      await h.css('[data-test=cache-row]').click();
      await h.waitForSelector('[data-test=cache-dialog]');
      await h.css('[data-test=cache-mode-downloads]').click();
      await h.waitForSelector('[data-test=cache-select]');

      // The folder through the real folder dialog.
      await h.css('[data-test=cache-select]').click();
      const [chooser] = await waitForWindows('^Select Folder$');
      await xdotool('windowfocus', '--sync', chooser);
      await xdotool('key', '--clearmodifiers', 'alt+Home');
      await xdotool('key', '--clearmodifiers', 'ctrl+l');
      await xdotool('type', '--delay', '15', `${cache}/`);
      await xdotool('key', '--clearmodifiers', 'Return');
      await waitFor('the cache folder', async () =>
        h.driver.executeScript("return document.querySelector('[data-test=cache-dir]').value === arguments[0]", cache),
      );
      await waitFor('Start Download', () => h.present('[data-test=cache-start]:not(.is-disabled)'));

      await h.css('[data-test=cache-start]').click();
      await h.waitForSelector('[data-test=cache-size-question]');
      // As written (the element's rendered text folds the line break in this engine).
      assert.equal(
        await h.driver.executeScript("return document.querySelector('[data-test=cache-size-question]').textContent"),
        'The size of yocto downloads is 38GB, and it will take ~ 4.32 hours to download (with 20 Mbps).\nAre you sure to continue?',
      );
      assert.match(await h.textOf('.dialog-box .dialog-title'), /Yocto Downloads for yocto-downloads-.*\.tar\.gz/);
      await h.inBothThemes('cache-size-question', '.dialog-box');
      await h.css('[data-test=cache-size-confirm]').click();
      await waitFor('the cache to complete', () => h.present('[data-test=cache-complete]'), WAIT_MS * 2);
      assert.equal(await h.textOf('[data-test=cache-message]'), 'Download completed');
      await h.inBothThemes('cache-complete', '.dialog-box');
      await h.css('[data-test=cache-complete]').click();
      await h.atRest();
      assert.equal(await h.textOf('[data-test=cache-row]'), en.environment['yocto-downloads-available']);
      assert.ok(existsSync(join(cache, 'downloads')));
    } finally {
      rmSync(cache, { recursive: true, force: true });
    }
  });
});
