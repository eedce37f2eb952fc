// Action choice, product selection and the download page in the real window,
// against the demo services' catalogue. Saves pictures of each screen and dialog
// in both themes (and product selection in Japanese).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { App, WAIT_MS, waitFor, waitForWindows, xdotool } from './lib/harness.mjs';
import { SUDO_PASSWORD, installSudoStub } from './lib/sudo.mjs';
import { measureContrast } from './lib/contrast.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const catalogue = (code) => JSON.parse(readFileSync(join(here, '../../frontend/src/i18n', `${code}.json`), 'utf8'));
const en = catalogue('en-US');
const ja = catalogue('ja-JP');

describe('action choice, product selection and download', () => {
  let app;
  let driver;
  let workspace;

  const css = (selector) => driver.findElement(By.css(selector));
  const all = (selector) => driver.findElements(By.css(selector));
  const present = (selector) => driver.executeScript('return !!document.querySelector(arguments[0])', selector);
  const texts = async (selector) => Promise.all((await all(selector)).map((e) => e.getText()));
  const waitForSelector = (selector) => waitFor(selector, () => present(selector));
  // WebDriver's element text leaves out text in boxes that clip their overflow
  // (the selectors' ellipsis), so texts are read as the page renders them.
  const textOf = (selector) =>
    driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null', selector);
  const value = (level) => textOf(`[data-level=${level}] [data-test=select-value]`);
  const values = async () => {
    const out = {};
    for (const level of ['platform', 'chipset', 'board', 'system', 'release', 'ram', 'storage']) {
      if (await present(`[data-level=${level}]`)) out[level] = await value(level);
    }
    return out;
  };
  const steps = async () => Promise.all((await all('[data-test=side-menu] .step')).map((s) => s.getAttribute('data-step')));
  // Nothing in front of the screen: no overlay, no dialog.
  const atRest = () =>
    waitFor('the screen at rest', () => driver.executeScript("return !document.querySelector('.el-loading-mask, .dialog-backdrop')"));
  const blur = () => driver.executeScript('document.activeElement && document.activeElement.blur()');

  async function openList(level) {
    await css(`[data-level=${level}] [data-test=select-trigger]`).click();
    await waitForSelector('[data-test=select-panel] [role=option]');
    return all('[data-test=select-panel] [role=option]');
  }
  // The options of the list that is open (a list that was just closed may still be fading out).
  const optionTexts = () =>
    driver.executeScript(
      "return [...[...document.querySelectorAll('[data-test=select-panel]')].at(-1).querySelectorAll('[role=option]')].map((o) => o.innerText.trim())",
    );
  async function closeList() {
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the list to close', async () => !(await present('[data-test=select-panel]')));
  }
  async function choose(level, name) {
    await openList(level);
    await css(`[data-test=select-panel] [data-option="${name}"]`).click();
    await waitFor(`${level} ${name}`, async () => (await value(level)) === name);
    await atRest();
  }

  // The theme for the pictures, switched from script so that neither the pointer
  // nor the focus rests on the toggle (its tooltip would be in the picture); the
  // toggle's own clicks are the shell tests' subject.
  async function setTheme(look) {
    await driver.executeScript(`
      const toggle = document.querySelector('[data-test=tool-theme]');
      if (toggle.dataset.theme !== arguments[0]) toggle.click();`, look);
    await waitFor(`the ${look} look`, async () => (await css('[data-test=tool-theme]').getAttribute('data-theme')) === look);
  }

  // Every text of the screen (or of the dialog in front) at 4.5:1 or more.
  async function checkContrast(where, root = '[data-test=app-layout]') {
    const { low, measured } = await measureContrast(driver, root);
    assert.ok(measured >= (root === '[data-test=app-layout]' ? 10 : 2), `${where}: only ${measured} texts measured`);
    assert.deepEqual(low, [], where);
  }

  // The password prompt of product selection, answered through the sudo stand-in.
  async function givePassword(password) {
    // Whatever was typed before goes through the field's clear button.
    await waitFor('an empty password field', async () =>
      driver.executeScript(`
        const input = document.querySelector('[data-test=admin-password-input] input');
        if (input.value === '') return true;
        document.querySelector('[data-test=admin-password-clear]')?.click();
        return false;`),
    );
    await css('[data-test=admin-password-input] input').sendKeys(password);
    await css('[data-test=admin-password-confirm]').click();
  }

  // The language menu opens from the keyboard; an item clicked while the menu
  // still zooms in is missed, so the menu is opened again until the choice shows.
  async function chooseLanguage(code, shows) {
    for (let attempt = 1; !(await shows()); attempt++) {
      if (attempt > 5) throw new Error(`the language menu did not apply ${code}`);
      await driver.executeScript('document.querySelector("[data-test=tool-language]").focus()');
      await driver.actions().sendKeys(Key.ENTER).perform();
      const item = `.el-dropdown-menu__item[data-locale=${code}]`;
      const opened = await driver
        .wait(async () => (await present(item)) && (await css(item).isDisplayed()), WAIT_MS / 5)
        .then(() => true, () => false);
      if (opened) {
        await driver.sleep(400);
        await css(item).click().catch(() => {});
      }
      await driver.wait(shows, WAIT_MS / 5).catch(() => {});
    }
    // Away from the menu, so that it closes.
    await driver.actions().move({ origin: await css('[data-test=foot-line]') }).perform();
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  }

  async function enterSelection(action) {
    await css(`[data-action=${action}]`).click();
    await waitForSelector('[data-screen=environment]');
    await waitFor('the catalogue', async () => (await value('platform')) !== '—');
  }

  before(async () => {
    app = new App({ name: 'selection' });
    installSudoStub(app);
    await app.start();
    driver = app.driver;
    await driver.manage().window().setRect({ width: 1200, height: 730 });
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-workspace-'));
  });

  after(async () => {
    // The password given to the prompt reached no output and no log.
    if (app) for (const text of [app.stdout(), app.stderr(), app.appLog()]) assert.equal(text.includes(SUDO_PASSWORD), false);
    await app?.stop();
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  test('the action tiles, in both themes', async () => {
    await waitForSelector('[data-screen=action]');
    assert.equal(await css('[data-screen=action] .title').getText(), en.action.title);
    assert.deepEqual(await texts('[data-action] .tile-text'), [en.action['action-1'], en.action['action-2'], en.action['action-3']]);
    await blur();
    await app.screenshot('action-dark');
    await checkContrast('action, dark');
    await setTheme('light');
    await blur();
    await app.screenshot('action-light');
    await checkContrast('action, light');
    await setTheme('dark');
  });

  test('product selection opens with the password prompt, which checks the password with sudo', async () => {
    await enterSelection('flash');
    await waitForSelector('[data-test=admin-password-input]');
    assert.deepEqual(await steps(), ['action', 'environment', 'download', 'flash']);
    await givePassword('wrong');
    await waitForSelector('[data-test=admin-password-invalid]');
    await app.screenshot('environment-password-dark');
    await checkContrast('password prompt, dark', '.dialog-box');
    await givePassword(SUDO_PASSWORD);
    await waitFor('the prompt to close', async () => !(await present('[data-test=admin-password-input]')));
    await atRest();
  });

  test('the simulator catalogue: the locked platform is skipped, LATEST is not offered for a download', async () => {
    assert.deepEqual(await values(), {
      platform: 'Aster',
      chipset: 'AS7',
      board: 'AS7-EVK',
      system: 'Yocto 4.0 Kirkstone',
      release: 'V1.10.0 (BETA)',
      ram: '2GB',
      storage: 'eMMC',
    });
    const platforms = await openList('platform');
    assert.deepEqual(await optionTexts(), ['Dune', 'Aster', 'Birch', 'Cobalt']);
    assert.equal(await platforms[0].getAttribute('aria-disabled'), 'true');
    // A locked entry takes no choice.
    await platforms[0].click();
    await waitFor('the list to close', async () => !(await present('[data-test=select-panel]')));
    assert.equal(await value('platform'), 'Aster');
    await openList('release');
    assert.deepEqual(await optionTexts(), ['V1.10.0 (BETA)', 'V1.2.3 (ALPHA)', 'V1.0.0 (GA)']);
    await blur();
    await app.screenshot('environment-list-dark');
    await checkContrast('selector list, dark', '[data-test=select-panel]');
    await closeList();

    // A board whose systems are all locked bars continuing.
    await choose('platform', 'Cobalt');
    await waitFor('no system', async () => (await value('system')) === '—');
    assert.equal(await css('[data-test=step-continue]').isEnabled(), false);
    assert.equal(await css('[data-level=system] [data-test=select-trigger]').isEnabled(), false);
    await choose('platform', 'Aster');
    await waitFor('the storage type', async () => (await value('storage')) === 'eMMC');
    assert.equal(await css('[data-test=step-continue]').isEnabled(), true);
  });

  test('the workspace is chosen in the real folder dialog', async () => {
    await css('[data-test=workspace-row]').click();
    const [chooser] = await waitForWindows('^Select Folder$');
    // Leave the recent files for the home folder, then type the path into the location bar.
    await xdotool('windowfocus', '--sync', chooser);
    await xdotool('key', '--clearmodifiers', 'alt+Home');
    await xdotool('key', '--clearmodifiers', 'ctrl+l');
    await xdotool('type', '--delay', '15', `${workspace}/`);
    await xdotool('key', '--clearmodifiers', 'Return');
    await waitFor('the workspace', async () => (await textOf('[data-test=workspace]')) === workspace);
    await atRest();
    await blur();
    await app.screenshot('environment-flash-dark');
    await checkContrast('product selection, dark');
    await setTheme('light');
    await blur();
    await app.screenshot('environment-flash-light');
    await checkContrast('product selection, light');
    await openList('platform');
    await checkContrast('selector list, light', '[data-test=select-panel]');
    await closeList();
    await setTheme('dark');
  });

  test('Continue remembers the workspace and opens the download page for the chosen image', async () => {
    await css('[data-test=step-continue]').click();
    await waitForSelector('[data-screen=download]');
    assert.equal(readFileSync(join(app.userData, 'working_directory.txt'), 'utf8'), workspace);
    assert.equal(
      await textOf('[data-test=download-distribution]'),
      'Aster | AS7 | AS7-EVK | Yocto 4.0 Kirkstone | V1.10.0',
    );
    assert.equal(
      await textOf('[data-test=download-folder]'),
      `${workspace}/Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_emmc_download`,
    );
    assert.deepEqual(await texts('[data-test=side-menu] .step.selected .step-text'), [en['side-menu']['download-page']]);
  });

  test('back in product selection the choice is restored from the record', async () => {
    // Whatever the download is doing, leave it for product selection.
    await css('[data-test=step-back]').click();
    if (await present('[data-test=cancel-yes]')) await css('[data-test=cancel-yes]').click();
    await waitForSelector('[data-screen=environment]');
    await waitFor('the restored selection', async () => (await value('storage')) === 'eMMC');
    await atRest();
    assert.equal(await value('release'), 'V1.10.0 (BETA)');
    assert.equal(await textOf('[data-test=workspace]'), workspace);
    await css('[data-test=step-back]').click();
    await waitForSelector('[data-screen=action]');
  });

  test('a build of a release whose branch has module defaults walks five steps; the cache row and dialog', async () => {
    await enterSelection('build');
    await atRest();
    // The release of the download before is restored; a build offers LATEST too.
    assert.equal(await value('release'), 'V1.10.0 (BETA)');
    await openList('release');
    assert.deepEqual(await optionTexts(), ['LATEST', 'V1.10.0 (BETA)', 'V1.2.3 (ALPHA)', 'V1.0.0 (GA)']);
    await closeList();
    await choose('release', 'LATEST');
    await waitFor('five steps', async () => (await steps()).length === 5);
    assert.deepEqual(await steps(), ['action', 'environment', 'modules', 'build', 'flash']);
    assert.equal(await css('[data-test=cache-row]').getText(), en.environment['yocto-downloads-ready-to-download']);
    await blur();
    await app.screenshot('environment-build-dark');
    await checkContrast('product selection of a build, dark');

    // A system without module defaults goes back to four.
    await choose('system', 'Debian 12');
    await waitFor('four steps', async () => (await steps()).length === 4);
    assert.equal(await present('[data-test=cache-row]'), false);
    await choose('system', 'Yocto 4.0 Kirkstone');
    await waitFor('five steps again', async () => (await steps()).length === 5);

    const openCacheDialog = async () => {
      await css('[data-test=cache-row]').click();
      await waitForSelector('[data-test=cache-dialog]');
      await css('[data-test=cache-mode-downloads]').click();
      await waitForSelector('[data-test=cache-start]');
      await blur();
    };
    await openCacheDialog();
    await app.screenshot('cache-dialog-dark');
    await checkContrast('cache dialog, dark', '.dialog-box');
    await css('[data-test=cache-cancel]').click();
    await atRest();
    await setTheme('light');
    await openCacheDialog();
    await app.screenshot('cache-dialog-light');
    await checkContrast('cache dialog, light', '.dialog-box');
    // Cancelling with no complete cache forgets it.
    await css('[data-test=cache-cancel]').click();
    await atRest();
    assert.equal(await css('[data-test=cache-row]').getAttribute('data-mode'), 'default');
    await setTheme('dark');
  });

  test('product selection in Japanese, with the development-only warning of the GUI settings', async () => {
    const heading = () => css('[data-test=environment-heading]').getText();
    await chooseLanguage('ja-JP', async () => (await heading()) === ja.environment['build-title']);
    assert.deepEqual(await driver.executeScript("return [...document.querySelectorAll('[data-level] .title')].map((e) => e.innerText.trim())"), [
      ja.environment.platform,
      ja.environment.chipset,
      ja.environment.boardname,
      ja.environment.system,
      ja.environment.distro,
      ja.environment.ram,
    ]);
    await blur();
    await app.screenshot('environment-ja-dark');
    await checkContrast('product selection in Japanese, dark');

    await choose('platform', 'Birch');
    await waitFor('the Ubuntu system', async () => (await value('system')) === 'Ubuntu 22.04 Desktop');
    await css('[data-test=step-continue]').click();
    await waitForSelector('[data-test=warning-text]');
    assert.match(await css('[data-test=warning-text]').getText(), /^Ubuntu システムのイメージは開発・評価専用です。/);
    await app.screenshot('environment-warning-ja-dark');
    // The close mark stays on product selection.
    await css('.dialog-box [data-test=dialog-close]').click();
    await atRest();
    assert.equal(await present('[data-screen=environment]'), true);

    await chooseLanguage('en-US', async () => (await heading()) === en.environment['build-title']);
    await css('[data-test=step-back]').click();
    await waitForSelector('[data-screen=action]');
  });

  test('a failing check on Continue shows its warning', async () => {
    await enterSelection('flash');
    await atRest();
    // BR2-Lab's Debian 12 offers only LATEST, which a download does not take.
    await choose('platform', 'Birch');
    await choose('board', 'BR2-Lab');
    await choose('system', 'Debian 12');
    assert.equal(await value('release'), '—');
    await css('[data-test=step-continue]').click();
    await waitForSelector('[data-test=warning-text]');
    assert.equal(await css('[data-test=warning-text]').getText(), en.environment['error-manifest']);
    await app.screenshot('environment-warning-dark');
    await checkContrast('warning, dark', '.dialog-box');
    await css('[data-test=warning-confirm]').click();
    await atRest();
    await css('[data-test=step-back]').click();
    await waitForSelector('[data-screen=action]');
  });
});
