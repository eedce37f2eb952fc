// Action choice, product selection and the download page in the real window,
// against the demo services' catalogue. Saves pictures of each screen and dialog
// in both themes (and product selection in Japanese).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { App, waitFor, waitForWindows, xdotool } from './lib/harness.mjs';
import { SUDO_PASSWORD, installSudoStub } from './lib/sudo.mjs';
import { catalogue, startScreens } from './lib/screens.mjs';

const en = catalogue('en-US');
const ja = catalogue('ja-JP');

describe('action choice, product selection and download', () => {
  let app;
  let h;
  let workspace;

  // WebDriver's texts of the elements (rendered, unclipped ones).
  const texts = async (selector) => Promise.all((await h.all(selector)).map((e) => e.getText()));
  const values = async () => {
    const out = {};
    for (const level of ['platform', 'chipset', 'board', 'system', 'release', 'ram', 'storage']) {
      if (await h.present(`[data-level=${level}]`)) out[level] = await h.value(level);
    }
    return out;
  };
  // The options of the list that is open (a list that was just closed may still be fading out).
  const optionTexts = () =>
    h.driver.executeScript(
      "return [...[...document.querySelectorAll('[data-test=select-panel]')].at(-1).querySelectorAll('[role=option]')].map((o) => o.innerText.trim())",
    );
  async function closeList() {
    await h.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the list to close', async () => !(await h.present('[data-test=select-panel]')));
  }

  // The password prompt of product selection, answered through the sudo stand-in.
  async function givePassword(password) {
    // Whatever was typed before goes through the field's clear button.
    await waitFor('an empty password field', async () =>
      h.driver.executeScript(`
        const input = document.querySelector('[data-test=admin-password-input] input');
        if (input.value === '') return true;
        document.querySelector('[data-test=admin-password-clear]')?.click();
        return false;`),
    );
    await h.css('[data-test=admin-password-input] input').sendKeys(password);
    await h.css('[data-test=admin-password-confirm]').click();
  }

  before(async () => {
    app = new App({ name: 'selection' });
    installSudoStub(app);
    h = await startScreens(app);
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-workspace-'));
  });

  after(async () => {
    // The password given to the prompt reached no output and no log.
    if (app) for (const text of [app.stdout(), app.stderr(), app.appLog()]) assert.equal(text.includes(SUDO_PASSWORD), false);
    await app?.stop();
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  test('the action tiles, in both themes', async () => {
    await h.waitForSelector('[data-screen=action]');
    assert.equal(await h.css('[data-screen=action] .title').getText(), en.action.title);
    assert.deepEqual(await texts('[data-action] .tile-text'), [en.action['action-1'], en.action['action-2'], en.action['action-3']]);
    await h.inBothThemes('action');
  });

  test('product selection opens with the password prompt, which checks the password with sudo', async () => {
    await h.enterSelection('flash', { keepPrompt: true });
    await h.waitForSelector('[data-test=admin-password-input]');
    assert.deepEqual(await h.steps(), ['action', 'environment', 'download', 'flash']);
    await givePassword('wrong');
    await h.waitForSelector('[data-test=admin-password-invalid]');
    await app.screenshot('environment-password-dark');
    await h.checkContrast('password prompt, dark', '.dialog-box');
    await givePassword(SUDO_PASSWORD);
    await waitFor('the prompt to close', async () => !(await h.present('[data-test=admin-password-input]')));
    await h.atRest();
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
    const platforms = await h.openList('platform');
    assert.deepEqual(await optionTexts(), ['Dune', 'Aster', 'Birch', 'Cobalt']);
    assert.equal(await platforms[0].getAttribute('aria-disabled'), 'true');
    // A locked entry takes no choice.
    await platforms[0].click();
    await waitFor('the list to close', async () => !(await h.present('[data-test=select-panel]')));
    assert.equal(await h.value('platform'), 'Aster');
    await h.openList('release');
    assert.deepEqual(await optionTexts(), ['V1.10.0 (BETA)', 'V1.2.3 (ALPHA)', 'V1.0.0 (GA)']);
    await h.picture('environment-list-dark', '[data-test=select-panel]');
    await closeList();

    // A board whose systems are all locked bars continuing.
    await h.choose('platform', 'Cobalt');
    await waitFor('no system', async () => (await h.value('system')) === '—');
    assert.equal(await h.css('[data-test=step-continue]').isEnabled(), false);
    assert.equal(await h.css('[data-level=system] [data-test=select-trigger]').isEnabled(), false);
    await h.choose('platform', 'Aster');
    await waitFor('the storage type', async () => (await h.value('storage')) === 'eMMC');
    assert.equal(await h.css('[data-test=step-continue]').isEnabled(), true);
  });

  test('the workspace is chosen in the real folder dialog', async () => {
    await h.css('[data-test=workspace-row]').click();
    const [chooser] = await waitForWindows('^Select Folder$');
    // Leave the recent files for the home folder, then type the path into the location bar.
    await xdotool('windowfocus', '--sync', chooser);
    await xdotool('key', '--clearmodifiers', 'alt+Home');
    await xdotool('key', '--clearmodifiers', 'ctrl+l');
    await xdotool('type', '--delay', '15', `${workspace}/`);
    await xdotool('key', '--clearmodifiers', 'Return');
    await waitFor('the workspace', async () => (await h.textOf('[data-test=workspace]')) === workspace);
    await h.atRest();
    await h.picture('environment-flash-dark');
    await h.setTheme('light');
    await h.picture('environment-flash-light');
    await h.openList('platform');
    await h.checkContrast('selector list, light', '[data-test=select-panel]');
    await closeList();
    await h.setTheme('dark');
  });

  test('Continue remembers the workspace and opens the download page for the chosen image', async () => {
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=download]');
    assert.equal(readFileSync(join(app.userData, 'working_directory.txt'), 'utf8'), workspace);
    assert.equal(
      await h.textOf('[data-test=download-distribution]'),
      'Aster | AS7 | AS7-EVK | Yocto 4.0 Kirkstone | V1.10.0',
    );
    assert.equal(
      await h.textOf('[data-test=download-folder]'),
      `${workspace}/Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_emmc_download`,
    );
    assert.deepEqual(await texts('[data-test=side-menu] .step.selected .step-text'), [en['side-menu']['download-page']]);
  });

  test('back in product selection the choice is restored from the record', async () => {
    // Whatever the download is doing, leave it for product selection.
    await h.css('[data-test=step-back]').click();
    if (await h.present('[data-test=cancel-yes]')) await h.css('[data-test=cancel-yes]').click();
    await h.waitForSelector('[data-screen=environment]');
    await waitFor('the restored selection', async () => (await h.value('storage')) === 'eMMC');
    await h.atRest();
    assert.equal(await h.value('release'), 'V1.10.0 (BETA)');
    assert.equal(await h.textOf('[data-test=workspace]'), workspace);
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=action]');
  });

  test('a build of a release whose branch has module defaults walks five steps; the cache row and dialog', async () => {
    await h.enterSelection('build');
    // The release of the download before is restored; a build offers LATEST too.
    assert.equal(await h.value('release'), 'V1.10.0 (BETA)');
    await h.openList('release');
    assert.deepEqual(await optionTexts(), ['LATEST', 'V1.10.0 (BETA)', 'V1.2.3 (ALPHA)', 'V1.0.0 (GA)']);
    await closeList();
    await h.choose('release', 'LATEST');
    await waitFor('five steps', async () => (await h.steps()).length === 5);
    assert.deepEqual(await h.steps(), ['action', 'environment', 'modules', 'build', 'flash']);
    assert.equal(await h.css('[data-test=cache-row]').getText(), en.environment['yocto-downloads-ready-to-download']);
    await h.picture('environment-build-dark');

    // A system without module defaults goes back to four.
    await h.choose('system', 'Debian 12');
    await waitFor('four steps', async () => (await h.steps()).length === 4);
    assert.equal(await h.present('[data-test=cache-row]'), false);
    await h.choose('system', 'Yocto 4.0 Kirkstone');
    await waitFor('five steps again', async () => (await h.steps()).length === 5);

    const openCacheDialog = async () => {
      await h.css('[data-test=cache-row]').click();
      await h.waitForSelector('[data-test=cache-dialog]');
      await h.css('[data-test=cache-mode-downloads]').click();
      await h.waitForSelector('[data-test=cache-start]');
    };
    await openCacheDialog();
    await h.picture('cache-dialog-dark', '.dialog-box');
    await h.css('[data-test=cache-cancel]').click();
    await h.atRest();
    await h.setTheme('light');
    await openCacheDialog();
    await h.picture('cache-dialog-light', '.dialog-box');
    // Cancelling with no complete cache forgets it.
    await h.css('[data-test=cache-cancel]').click();
    await h.atRest();
    assert.equal(await h.css('[data-test=cache-row]').getAttribute('data-mode'), 'default');
    await h.setTheme('dark');
  });

  test('product selection in Japanese, with the development-only warning of the GUI settings', async () => {
    const heading = () => h.css('[data-test=environment-heading]').getText();
    await h.chooseLanguage('ja-JP', async () => (await heading()) === ja.environment['build-title']);
    assert.deepEqual(await h.driver.executeScript("return [...document.querySelectorAll('[data-level] .title')].map((e) => e.innerText.trim())"), [
      ja.environment.platform,
      ja.environment.chipset,
      ja.environment.boardname,
      ja.environment.system,
      ja.environment.distro,
      ja.environment.ram,
    ]);
    await h.picture('environment-ja-dark');

    await h.choose('platform', 'Birch');
    await waitFor('the Ubuntu system', async () => (await h.value('system')) === 'Ubuntu 22.04 Desktop');
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-test=warning-text]');
    assert.match(await h.css('[data-test=warning-text]').getText(), /^Ubuntu システムのイメージは開発・評価専用です。/);
    await app.screenshot('environment-warning-ja-dark');
    // The close mark stays on product selection.
    await h.css('.dialog-box [data-test=dialog-close]').click();
    await h.atRest();
    assert.equal(await h.present('[data-screen=environment]'), true);

    await h.chooseLanguage('en-US', async () => (await heading()) === en.environment['build-title']);
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=action]');
  });

  test('a failing check on Continue shows its warning', async () => {
    await h.enterSelection('flash');
    // BR2-Lab's Debian 12 offers only LATEST, which a download does not take: the warning says so.
    await h.choose('platform', 'Birch');
    await h.choose('board', 'BR2-Lab');
    await h.choose('system', 'Debian 12');
    assert.equal(await h.value('release'), '—');
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-test=warning-text]');
    assert.equal(await h.css('[data-test=warning-text]').getText(), en.environment['error-build-only']);
    await app.screenshot('environment-warning-dark');
    await h.checkContrast('warning, dark', '.dialog-box');
    await h.css('[data-test=warning-confirm]').click();
    await h.atRest();
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=action]');
  });
});
