// Module selection in the real window against the demo services: the default
// kernel module list of the simulator's modular product, switched by mouse and
// keyboard within its dependencies, saved, built, and read back after the
// question before building again; declining that question shows the list
// read-only and leads straight to the flash page. Pictures in both themes and in
// every language.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { App, WAIT_MS } from './lib/harness.mjs';
import { installSudoStub } from './lib/sudo.mjs';
import { LANGUAGES, catalogue, startScreens } from './lib/screens.mjs';

const en = catalogue('en-US');
const GROUPS = ['Networking', 'USB', 'Multimedia', 'File systems'];

describe('module selection', () => {
  let app;
  let h;
  let workspace;
  let folder;

  const rows = () =>
    h.driver.executeScript(
      "return [...document.querySelectorAll('[data-test=module-list] > li')].map((li) => [li.dataset.test.slice(7), li.dataset.enabled, li.dataset.level])",
    );
  const group = () => h.textOf('[data-test=modules-group]');
  const row = (key) => h.css(`[data-test="module-${key}"]`);
  const toGroup = async (name) => {
    while ((await group()) !== name) {
      const forward = GROUPS.indexOf(name) > GROUPS.indexOf(await group());
      await h.css(forward ? '[data-test=group-next]' : '[data-test=group-previous]').click();
    }
  };
  const job = async () => Number(await h.attr('[data-screen=build]', 'data-job'));

  before(async () => {
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-workspace-'));
    app = new App({ name: 'modules' });
    installSudoStub(app);
    app.stubCommand('docker');
    writeFileSync(join(app.userData, 'working_directory.txt'), workspace);
    h = await startScreens(app);
  });

  after(async () => {
    await app?.stop();
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  test('the default list of a modular build, ordered under its dependencies', async () => {
    await h.enterSelection('build');
    await h.waitFor('five steps', async () => (await h.steps()).length === 5);
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=modules]');
    await h.waitFor('the list', async () => (await rows()).length > 0);
    await h.atRest();
    assert.equal(await group(), 'Networking');
    // WireGuard names a module that does not exist: listed under the tunnel helpers, not
    // switchable on, and saying what it lacks.
    assert.deepEqual(await rows(), [
      ['CONFIG_NET_UDP_TUNNEL', '1', '1'],
      ['CONFIG_WIREGUARD', '0', '2'],
      ['CONFIG_CAN', '1', '1'],
    ]);
    assert.equal(
      await h.textOf('[data-test="module-CONFIG_WIREGUARD"] [data-test=module-status]'),
      en.modules['dependency-not-satisfied'],
    );
    assert.match(await h.textOf('[data-test="module-CONFIG_WIREGUARD"] [data-test=module-broken]'), /^Broken: .+ not found$/);
    assert.equal(await h.css('[data-test=group-previous]').isEnabled(), false);
    assert.match(await h.textOf('[data-test=step-continue]'), /TO STEP 04/);
    await h.inBothThemes('modules');

    // A module whose dependency is in another group follows that module: USB serial is on, so
    // USB audio can be switched on.
    await toGroup('Multimedia');
    assert.deepEqual(await rows(), [
      ['CONFIG_VIDEO_V4L2', '1', '1'],
      ['CONFIG_SND_USB_AUDIO', '0', '1'],
    ]);
    assert.equal(await h.textOf('[data-test="module-CONFIG_SND_USB_AUDIO"] [data-test=module-status]'), en.modules.disabled);
    await row('CONFIG_SND_USB_AUDIO').click();
    await h.waitFor('USB audio on', async () => (await rows())[1][1] === '1');
    await row('CONFIG_SND_USB_AUDIO').click();
    await h.waitFor('USB audio off', async () => (await rows())[1][1] === '0');
    await toGroup('File systems');
    assert.equal(await h.css('[data-test=group-next]').isEnabled(), false);
  });

  test('switches follow the dependencies, by mouse and by keyboard with a visible focus', async () => {
    await toGroup('USB');
    assert.deepEqual(await rows(), [
      ['CONFIG_USB_SERIAL', '1', '1'],
      ['CONFIG_USB_ACM', '1', '2'],
      ['CONFIG_USB_NET_RNDIS_HOST', '0', '1'],
    ]);
    // Off by mouse takes the dependent module down; on again brings it back.
    await row('CONFIG_USB_SERIAL').click();
    assert.deepEqual((await rows()).slice(0, 2), [
      ['CONFIG_USB_SERIAL', '0', '1'],
      ['CONFIG_USB_ACM', '0', '2'],
    ]);
    await row('CONFIG_USB_SERIAL').click();
    assert.deepEqual((await rows()).slice(0, 2), [
      ['CONFIG_USB_SERIAL', '1', '1'],
      ['CONFIG_USB_ACM', '1', '2'],
    ]);

    // By keyboard: Tab reaches the switch, the ring shows, Space flips it.
    await h.driver.executeScript("document.querySelector('[data-test=group-next]').focus()");
    const switchOf = (key) => `[data-test="module-${key}"] .el-switch input`;
    let reached = false;
    for (let i = 0; i < 12 && !reached; i++) {
      await h.driver.actions().sendKeys(Key.TAB).perform();
      reached = await h.driver.executeScript('return document.activeElement === document.querySelector(arguments[0])', switchOf('CONFIG_USB_SERIAL'));
    }
    assert.ok(reached, 'the switch takes the focus from the keyboard');
    const ring = await h.driver.executeScript(`
      const core = document.querySelector(arguments[0]).parentElement.querySelector('.el-switch__core');
      const s = getComputedStyle(core);
      return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 || s.boxShadow !== 'none';`, switchOf('CONFIG_USB_SERIAL'));
    assert.ok(ring, 'the focused switch shows a ring');
    await app.screenshot('modules-keyboard-focus-dark');
    await h.driver.actions().sendKeys(Key.SPACE).perform();
    await h.waitFor('the switch to flip', async () => (await rows())[0][1] === '0');
    assert.deepEqual((await rows())[1], ['CONFIG_USB_ACM', '0', '2']);
    assert.equal(await h.textOf('[data-test=summary-enabled]'), '0');
    assert.equal(await h.textOf('[data-test=summary-total]'), '3');
  });

  test('the page reads at 1200 x 730 in every language', async () => {
    for (const code of LANGUAGES) {
      const texts = catalogue(code);
      await h.chooseLanguage(code, async () => (await h.textOf('.modules-page .title')) === texts.modules.title.trim());
      await h.fitsTheWindow(`module selection in ${code}`);
      await h.picture(`modules-${code}`);
    }
    await h.chooseLanguage('en-US', async () => (await h.textOf('.modules-page .title')) === en.modules.title.trim());
  });

  test('Continue saves the list in its order and the build starts at once', async () => {
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=build]');
    await h.waitForSelector('.el-notification');
    assert.match(await h.textOf('.el-notification'), new RegExp(en.notification['msg-save-modular-success']));
    folder = await h.textOf('[data-test=build-folder]');
    const saved = JSON.parse(readFileSync(join(folder, 'modular.json'), 'utf8'));
    assert.deepEqual(Object.keys(saved), GROUPS);
    assert.deepEqual(Object.keys(saved.USB), ['CONFIG_USB_SERIAL', 'CONFIG_USB_ACM', 'CONFIG_USB_NET_RNDIS_HOST']);
    assert.deepEqual(Object.keys(saved.Networking), ['CONFIG_WIREGUARD', 'CONFIG_NET_UDP_TUNNEL', 'CONFIG_CAN']);
    assert.equal(saved.USB.CONFIG_USB_SERIAL.enabled, '0');
    assert.equal(saved.USB.CONFIG_USB_ACM.enabled, '0');
    assert.equal(saved.Networking.CONFIG_CAN.enabled, '1');
    // Untouched keys stay as they were.
    assert.equal(saved.Networking.CONFIG_CAN.description, 'CAN bus <SocketCAN> & drivers');
    assert.deepEqual(saved.Multimedia.CONFIG_SND_USB_AUDIO.dependencies, ['CONFIG_USB_SERIAL']);

    // Coming from module selection the build starts without the question.
    assert.equal(await h.present('[data-test=override-text]'), false);
    await h.waitForSelector('[data-test=environment-check][data-docker="1"]');
    await h.css('[data-test=environment-build]').click();
    await h.waitFor('the build to end', async () => [2, 3].includes(await job()), WAIT_MS * 2);
    assert.equal(await job(), 3, await h.textOf('[data-test=build-log]'));
    assert.match(await h.textOf('[data-test=build-log]'), /Kernel module selection from .*modular\.json: \d+ enabled, \d+ disabled/);
    assert.match(await h.textOf('[data-test=step-back]'), /TO STEP 03/);
  });

  test('back in module selection the question comes first, and Yes reads the saved list back', async () => {
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=modules]');
    await h.waitForSelector('[data-test=override-text]');
    await h.inBothThemes('modules-override', '.dialog-box');
    await h.css('[data-test=override-yes]').click();
    await h.waitFor('the list', async () => (await rows()).length > 0);
    await h.atRest();
    await toGroup('USB');
    assert.deepEqual(await rows(), [
      ['CONFIG_USB_SERIAL', '0', '1'],
      ['CONFIG_USB_ACM', '0', '2'],
      ['CONFIG_USB_NET_RNDIS_HOST', '0', '1'],
    ]);
    assert.equal(await h.attr('[data-screen=modules]', 'data-editable'), '1');
  });

  test('declining the question shows the list read-only and Continue goes straight to the flash page', async () => {
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=environment]');
    await h.atRest();
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-test=override-no]');
    await h.css('[data-test=override-no]').click();
    await h.waitFor('the list', async () => (await rows()).length > 0);
    await h.atRest();
    assert.equal(await h.attr('[data-screen=modules]', 'data-editable'), '0');
    const before = await rows();
    await row('CONFIG_CAN').click();
    assert.deepEqual(await rows(), before);
    assert.equal(await h.css('[data-test=quick-enable-all]').isEnabled(), false);
    assert.match(await h.textOf('[data-test=step-continue]'), /TO STEP 05/);
    await h.inBothThemes('modules-read-only');
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=flash]');
    assert.equal(await h.textOf('[data-test=flash-folder]'), folder);
    assert.match(await h.textOf('[data-test=step-back]'), /TO STEP 04/);
    assert.ok(existsSync(join(folder, 'modular.json')));
  });
});
