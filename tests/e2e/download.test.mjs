// The download page and the source-downloads cache in the real window, against
// the demo services' blobs: a download running live to completion, the question
// before downloading an image again, cancel and retry, and a cache download.
// Saves pictures of the page and its dialogs in both themes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { App, WAIT_MS, waitFor, waitForWindows, xdotool } from './lib/harness.mjs';
import { SUDO_PASSWORD, installSudoStub } from './lib/sudo.mjs';
import { measureContrast } from './lib/contrast.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const en = JSON.parse(readFileSync(join(here, '../../frontend/src/i18n/en-US.json'), 'utf8'));

const FOLDER = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_emmc_download';
// The image of that choice on the demo services (about 100 KB).
const IMAGE_BLOB = '^/blob/images/aster/as7-evk/yocto-4-0-kirkstone/V1\\.10\\.0/2gb/.*emmc\\.tar\\.gz$';

describe('download page and source-downloads cache', () => {
  let app;
  let driver;
  let workspace;

  const css = (selector) => driver.findElement(By.css(selector));
  const present = (selector) => driver.executeScript('return !!document.querySelector(arguments[0])', selector);
  const textOf = (selector) =>
    driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null', selector);
  const waitForSelector = (selector) => waitFor(selector, () => present(selector));
  const atRest = () =>
    waitFor('the screen at rest', () => driver.executeScript("return !document.querySelector('.el-loading-mask, .dialog-backdrop')"));
  const blur = () => driver.executeScript('document.activeElement && document.activeElement.blur()');
  // The job state and the bar's percent read in one script: the bar leaves the
  // page the moment the job ends, so two separate reads can straddle that change.
  const progress = () =>
    driver.executeScript(`
      const page = document.querySelector('[data-screen=download]');
      const bar = document.querySelector('[data-test=download-progress]');
      return { job: page ? Number(page.dataset.job) : null, percent: bar ? Number(bar.getAttribute('aria-valuenow')) : null };`);
  const job = async () => (await progress()).job;
  const moving = async () => {
    const now = await progress();
    return now.job === 1 && now.percent > 0;
  };
  const pageLog = () => textOf('[data-test=download-log-text]');

  // The theme for the pictures, switched from script so that neither the pointer
  // nor the focus rests on the toggle (its tooltip would be in the picture); the
  // toggle's own clicks are the shell tests' subject.
  async function setTheme(look) {
    await driver.executeScript(`
      const toggle = document.querySelector('[data-test=tool-theme]');
      if (toggle.dataset.theme !== arguments[0]) toggle.click();`, look);
    await waitFor(`the ${look} look`, async () => (await css('[data-test=tool-theme]').getAttribute('data-theme')) === look);
  }

  async function picture(name, root = '[data-test=app-layout]') {
    await blur();
    await app.screenshot(name);
    const { low, measured } = await measureContrast(driver, root);
    assert.ok(measured >= 2, `${name}: only ${measured} texts measured`);
    assert.deepEqual(low, [], name);
  }

  async function inBothThemes(name, root) {
    await picture(`${name}-dark`, root);
    await setTheme('light');
    await picture(`${name}-light`, root);
    await setTheme('dark');
  }

  // Transfers of the demo services' image blob at `rate` bytes per second, once.
  const slowImage = (rate) => app.demoControl('faults', { match: IMAGE_BLOB, method: 'GET', rate, times: 1 });

  async function enterSelection(action) {
    await waitForSelector(`[data-action=${action}]`);
    await css(`[data-action=${action}]`).click();
    await waitForSelector('[data-screen=environment]');
    await waitFor('the catalogue', async () => (await textOf('[data-level=platform] [data-test=select-value]')) !== '—');
    if (await present('[data-test=admin-password-input]')) {
      await css('[data-test=admin-password-input] input').sendKeys(SUDO_PASSWORD);
      await css('[data-test=admin-password-confirm]').click();
    }
    await atRest();
  }

  async function continueToDownload() {
    await css('[data-test=step-continue]').click();
    await waitForSelector('[data-screen=download]');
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
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-workspace-'));
    // The workspace product selection starts with (its row's folder dialog is exercised elsewhere).
    writeFileSync(join(app.userData, 'working_directory.txt'), workspace);
    await app.start();
    driver = app.driver;
    await driver.manage().window().setRect({ width: 1200, height: 730 });
  });

  after(async () => {
    await app?.stop();
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  test('the download runs live with moving progress and log, completes, and Continue reaches the flash page', async () => {
    await slowImage(10000);
    await enterSelection('flash');
    assert.equal(await textOf('[data-test=workspace]'), workspace);
    await continueToDownload();
    assert.equal(await textOf('[data-test=download-title]'), en.download['title-start']);
    let pictured = false;
    const seen = await followDownload(async (p) => {
      if (!pictured && p > 20 && p < 80) {
        pictured = true;
        await picture('download-running-dark');
        await setTheme('light');
        await picture('download-running-light');
        await setTheme('dark');
      }
    });
    assert.equal(await job(), 3, await pageLog());
    assert.ok(seen.filter((p) => p > 0 && p < 100).length >= 2, `percents seen: ${seen}`);
    assert.equal(await textOf('[data-test=download-status]'), en.download.status.completed);
    assert.match(await textOf('[data-test=space-note]'), /^System requires up to \d+\.\d KB of available dist sapce during setup\.$/);
    const log = await pageLog();
    assert.match(log, /\[INFO\] Download complete/);
    assert.match(log, /\[SUCCESS\] Write check file success\./);
    assert.ok(existsSync(join(workspace, `${FOLDER}.check`)));
    assert.ok(existsSync(join(workspace, FOLDER, 'boot.img')) || existsSync(join(workspace, FOLDER)), 'unpacked');
    await inBothThemes('download-completed');

    await css('[data-test=step-continue]').click();
    await waitForSelector('[data-screen=flash]');
  });

  test('entering again asks before downloading the same image; "Cancel" shows it completed', async () => {
    // Back from the flash page: shown as completed, nothing asked.
    await css('[data-test=step-back]').click();
    await waitForSelector('[data-screen=download]');
    await waitFor('the completed state', async () => (await job()) === 3);
    assert.equal(await present('[data-test=override-text]'), false);

    await css('[data-test=step-back]').click();
    await waitForSelector('[data-screen=environment]');
    await atRest();
    await continueToDownload();
    await waitForSelector('[data-test=override-text]');
    assert.equal(await textOf('[data-test=override-text]'), en.dialog['override-download'].trim());
    await inBothThemes('download-override', '.dialog-box');
    await css('[data-test=override-no]').click();
    await atRest();
    assert.equal(await job(), 3);
    assert.equal(await textOf('[data-test=download-title]'), en.download['title-continue']);
    assert.match(await pageLog(), /\[SUCCESS\] Write check file success\./);
    assert.equal(await css('[data-test=step-continue]').isEnabled(), true);
  });

  test('a cancelled download shows the failure, and Retry starts again', async () => {
    await css('[data-test=step-back]').click();
    await waitForSelector('[data-screen=environment]');
    await atRest();
    await continueToDownload();
    await waitForSelector('[data-test=override-yes]');
    await slowImage(4000);
    await css('[data-test=override-yes]').click();
    await waitFor('the transfer to move', moving);
    await css('[data-test=download-cancel]').click();
    await waitForSelector('[data-test=cancel-text]');
    assert.equal(await textOf('[data-test=cancel-text]'), en.dialog['cancel-download'].trim());
    await inBothThemes('download-cancel-question', '.dialog-box');
    await css('[data-test=cancel-yes]').click();
    await waitFor('the failed state', async () => (await job()) === 2);
    assert.equal(await textOf('[data-test=download-status]'), en.download.status.failed);
    assert.equal(await css('[data-test=step-continue]').isEnabled(), false);
    assert.equal(existsSync(join(workspace, `${FOLDER}.check`)), false);
    await inBothThemes('download-failed');

    await css('[data-test=download-retry]').click();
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
    await css('[data-test=step-back]').click();
    await waitForSelector('[data-screen=environment]');
    await atRest();
    await continueToDownload();
    await waitForSelector('[data-test=override-yes]');
    await slowImage(4000);
    await css('[data-test=override-yes]').click();
    await waitFor('the transfer to move', moving);
    await css('[data-test=step-back]').click();
    await waitForSelector('[data-test=cancel-yes]');
    await css('[data-test=cancel-yes]').click();
    await waitForSelector('[data-screen=environment]');
    await app.waitForStderr('CancelDownload by user: ' + FOLDER);
    await atRest();
    await css('[data-test=step-back]').click();
    await waitForSelector('[data-screen=action]');
  });

  test('the cache dialog downloads the simulator\'s package, and the row then reads available', async () => {
    const cache = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-cache-'));
    try {
      await enterSelection('build');
      await waitFor('the cache row', () => present('[data-test=cache-row]'));
      assert.equal(await textOf('[data-test=cache-row]'), en.environment['yocto-downloads-ready-to-download']);
      await css('[data-test=cache-row]').click();
      await waitForSelector('[data-test=cache-dialog]');
      await css('[data-test=cache-mode-downloads]').click();
      await waitForSelector('[data-test=cache-select]');

      // The folder through the real folder dialog.
      await css('[data-test=cache-select]').click();
      const [chooser] = await waitForWindows('^Select Folder$');
      await xdotool('windowfocus', '--sync', chooser);
      await xdotool('key', '--clearmodifiers', 'alt+Home');
      await xdotool('key', '--clearmodifiers', 'ctrl+l');
      await xdotool('type', '--delay', '15', `${cache}/`);
      await xdotool('key', '--clearmodifiers', 'Return');
      await waitFor('the cache folder', async () =>
        driver.executeScript("return document.querySelector('[data-test=cache-dir]').value === arguments[0]", cache),
      );
      await waitFor('Start Download', () => present('[data-test=cache-start]:not(.is-disabled)'));

      await css('[data-test=cache-start]').click();
      await waitForSelector('[data-test=cache-size-question]');
      // As written (the element's rendered text folds the line break in this engine).
      assert.equal(
        await driver.executeScript("return document.querySelector('[data-test=cache-size-question]').textContent"),
        'The size of yocto downloads is 38GB, and it will take ~ 4.32 hours to download (with 20 Mbps).\nAre you sure to continue?',
      );
      assert.match(await textOf('.dialog-box .dialog-title'), /Yocto Downloads for yocto-downloads-.*\.tar\.gz/);
      await inBothThemes('cache-size-question', '.dialog-box');
      await css('[data-test=cache-size-confirm]').click();
      await waitFor('the cache to complete', () => present('[data-test=cache-complete]'), WAIT_MS * 2);
      assert.equal(await textOf('[data-test=cache-message]'), 'Download completed');
      await inBothThemes('cache-complete', '.dialog-box');
      await css('[data-test=cache-complete]').click();
      await atRest();
      assert.equal(await textOf('[data-test=cache-row]'), en.environment['yocto-downloads-available']);
      assert.ok(existsSync(join(cache, 'downloads')));
    } finally {
      rmSync(cache, { recursive: true, force: true });
    }
  });
});
