// The shell's licence agreement and update dialogs in the real window: the
// agreement on first start and never again once accepted; the update dialog from
// the simulator's newer version with its notes and pager, and the update itself
// through the password prompt. Saves pictures of both dialogs in both themes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { App, waitFor } from './lib/harness.mjs';
import { measureContrast } from './lib/contrast.mjs';

const PASSWORD = 'e2e-update-secret';
const SUDO = `#!/bin/sh
case "$1" in -k) exit 0 ;; esac
if [ "$1" = "-S" ]; then
  IFS= read -r given || true
  [ "$given" = "${PASSWORD}" ] && exit 0
fi
exit 1
`;

function helpers(app) {
  const driver = app.driver;
  const script = (text, ...args) => driver.executeScript(text, ...args);
  return {
    css: (selector) => driver.findElement(By.css(selector)),
    all: (selector) => driver.findElements(By.css(selector)),
    script,
    waitFor,
    shown: (selector) =>
      script(`const e = document.querySelector(arguments[0]);
        return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';`, selector),
    // The page again in the given theme (a reload runs the shell's checks again).
    async reloadIn(theme) {
      await script(`localStorage.setItem('BSP', JSON.stringify({ ...JSON.parse(localStorage.getItem('BSP') || '{}'), theme: arguments[0] })); location.reload();`, theme);
      await app.waitForPage();
    },
    // Every text of the shown dialog reads at 4.5:1 or more.
    async checkContrast(where, least) {
      const { low, measured } = await measureContrast(driver, '.dialog-box');
      assert.ok(measured >= least, `${where}: only ${measured} texts measured`);
      assert.deepEqual(low, [], where);
    },
    async atRest() {
      await script('document.activeElement && document.activeElement.blur()');
    },
  };
}

describe('licence agreement', () => {
  let app;
  let h;
  before(async () => {
    app = new App({ name: 'agreement', eulaAccepted: false });
    await app.start();
    await app.driver.manage().window().setRect({ width: 1200, height: 730 });
    h = helpers(app);
  });
  after(async () => {
    await app?.stop();
  });

  test('first start: the agreement covers everything, Accept only after the tick', async () => {
    const { css, waitFor, shown } = h;
    await waitFor('the agreement', async () => shown('[data-test=eula-dialog]'));
    assert.match(await (await css('[data-test=eula-content]')).getText(), /\S/);
    assert.equal(await (await css('[data-test=eula-accept]')).isEnabled(), false);
    assert.equal((await h.all('[data-test=dialog-close]')).length, 0);
    // Nothing behind it takes a click.
    await assert.rejects((await css('[data-test=tool-dashboard]')).click(), { name: /ElementClickIntercepted|ElementNotInteractable/ });
    assert.match(await app.driver.getCurrentUrl(), /#\/action$/);
    await h.atRest();
    await app.screenshot('agreement-dark');
    await h.checkContrast('agreement-dark', 4);
    await h.reloadIn('light');
    await waitFor('the agreement again', async () => shown('[data-test=eula-dialog]'));
    await h.atRest();
    await app.screenshot('agreement-light');
    await h.checkContrast('agreement-light', 4);
    await (await css('[data-test=eula-tick] .el-checkbox__inner')).click();
    await waitFor('Accept enabled', async () => (await css('[data-test=eula-accept]')).isEnabled());
    await (await css('[data-test=eula-accept]')).click();
    await waitFor('the agreement to close', async () => !(await shown('[data-test=eula-dialog]')));
    const stored = JSON.parse(readFileSync(join(app.userData, 'eula_acceptance.json'), 'utf8'));
    assert.equal(stored.accepted, true);
  });

  test('never again after acceptance', async () => {
    await app.restart();
    await app.driver.manage().window().setRect({ width: 1200, height: 730 });
    h = helpers(app);
    // The check runs before the version is shown.
    await h.waitFor('the version', async () => (await h.script(`return document.querySelector('#version')?.textContent`)) === 'v1.0.13');
    assert.equal(await h.shown('[data-test=eula-dialog]'), false);
    await (await h.css('[data-test=tool-dashboard]')).click();
    await h.waitFor('the dashboard', async () => h.shown('[data-test=overview]'));
  });
});

describe('update dialog', () => {
  let app;
  let h;
  let record;
  before(async () => {
    app = new App({ name: 'update', updateAvailable: true });
    record = join(app.root, 'update-record.txt');
    app.extraEnv = { ...app.extraEnv, TARNWICK_DEMO_RECORD: record };
    writeFileSync(join(app.stubBin, 'sudo'), SUDO);
    chmodSync(join(app.stubBin, 'sudo'), 0o755);
    await app.start();
    await app.driver.manage().window().setRect({ width: 1200, height: 730 });
    h = helpers(app);
  });
  after(async () => {
    await app?.stop();
  });

  const text = async (test) => (await h.css(`[data-test=${test}]`)).getText();
  const sections = () =>
    h.script(`return [...document.querySelectorAll('[data-section]')].map((s) => [s.querySelector('h3').textContent, s.querySelectorAll('li').length])`);

  test('the simulator\'s newer version opens the dialog with its notes and pager', async () => {
    await h.waitFor('the update dialog', async () => h.shown('[data-test=update-dialog]'));
    await h.waitFor('the notes', async () => (await text('update-version')) === '1.1.0');
    assert.equal(await text('update-title'), 'System Update Notification');
    assert.notEqual(await text('update-date'), '');
    assert.deepEqual((await sections()).map(([title]) => title), ['New Feature', 'Enhancement', 'Bug Fix']);
    assert.equal(await text('update-counter'), '1 / 2');
    assert.equal((await h.all('[data-test=update-previous]')).length, 0);
    await h.atRest();
    await app.screenshot('update-dark');
    await h.checkContrast('update-dark', 8);
    await (await h.css('[data-test=update-next]')).click();
    await h.waitFor('the older version', async () => (await text('update-version')) === '1.0.15');
    assert.equal(await text('update-counter'), '2 / 2');
    assert.equal((await h.all('[data-test=update-next]')).length, 0);
    await (await h.css('[data-test=update-previous]')).click();
    await h.waitFor('the newest again', async () => (await text('update-version')) === '1.1.0');
    // Later closes it; the next start of the shell asks again.
    await (await h.css('[data-test=update-later]')).click();
    await h.waitFor('the dialog to close', async () => !(await h.shown('[data-test=update-dialog]')));
    await h.reloadIn('light');
    await h.waitFor('the update dialog again', async () => h.shown('[data-test=update-dialog]'));
    await h.waitFor('the notes', async () => (await text('update-version')) === '1.1.0');
    await h.atRest();
    await app.screenshot('update-light');
    await h.checkContrast('update-light', 8);
  });

  test('Update Now: the confirmation, the password prompt, then the update ends the program', async () => {
    await (await h.css('[data-test=update-now]')).click();
    // The page's own question, in the page's language, not the web view's box.
    await h.waitFor('the question', async () => h.shown('[data-test=update-confirm-text]'));
    assert.equal(await text('update-confirm-text'), 'The program will close and install the update. Are you sure?');
    await h.atRest();
    await app.screenshot('update-confirm-light');
    await h.checkContrast('update-confirm-light', 2);
    await (await h.css('[data-test=update-confirm-no]')).click();
    await h.waitFor('the question to close', async () => !(await h.shown('[data-test=update-confirm-text]')));
    assert.equal(await h.shown('[data-test=update-dialog]'), true);
    await (await h.css('[data-test=update-now]')).click();
    await h.waitFor('the question', async () => h.shown('[data-test=update-confirm-yes]'));
    await (await h.css('[data-test=update-confirm-yes]')).click();
    const input = await h.waitFor('the password prompt', async () => ((await h.all('[data-test=admin-password-input] input'))[0] ?? null));
    assert.equal(await h.shown('[data-test=update-dialog]'), false);
    await h.atRest();
    await app.screenshot('update-password-light');
    await h.checkContrast('update-password-light', 2);
    await input.sendKeys(PASSWORD);
    await (await h.css('[data-test=admin-password-confirm]')).click();
    // The backend installs the update and ends the program.
    await app.waitForExit();
    assert.equal(existsSync(record), true);
    assert.deepEqual(readFileSync(record, 'utf8').trim().split('\n'), ['upgrade.sh argc=1 args=1.1.0 password=set', 'restarter.sh argc=0 args=']);
    for (const out of [app.stdout(), app.stderr(), app.appLog()]) assert.equal(out.includes(PASSWORD), false);
  });
});
