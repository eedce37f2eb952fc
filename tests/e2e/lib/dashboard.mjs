// The image dashboard as the suites drive it: its table, pager, selectors,
// menus, dialogs and pictures, read and worked through the real window.
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';
import { measureContrast } from './contrast.mjs';

// The Docker client of a machine whose engine does not answer, whatever this
// machine runs: the card's check sees the same on every machine.
export function installDockerWithoutEngine(app) {
  const script = join(app.stubBin, 'docker');
  writeFileSync(
    script,
    `#!/bin/sh
echo 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?' >&2
exit 1
`,
  );
  chmodSync(script, 0o755);
}

/** Helpers on the dashboard of the session `app.driver`. */
export function dashboardPage(app) {
  const driver = app.driver;
  const css = (selector) => driver.findElement(By.css(selector));
  const all = (selector) => driver.findElements(By.css(selector));
  const script = (text, ...args) => driver.executeScript(text, ...args);

  // Whether an element is there and drawn (asked in one step: the page redraws
  // rows on every poll).
  const shown = (selector) =>
    script(`const e = document.querySelector(arguments[0]);
      return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';`, selector);

  // What the table shows: one entry per row.
  const table = () =>
    script(`return [...document.querySelectorAll('[data-test=image-row]')].map((r) => ({
      id: Number(r.dataset.id), status: r.dataset.status, source: r.dataset.source,
      board: r.children[2].textContent.trim(), progress: r.querySelector('[data-test=image-progress]').textContent,
      buttons: [...r.querySelectorAll('[data-button]')].map((b) => (b.disabled ? '(' + b.dataset.button + ')' : b.dataset.button)),
      dimmed: r.classList.contains('dimmed') }))`);
  const pageText = async () => (await css('[data-test=page-text]')).getText();
  const rowButton = (id, name) => css(`[data-test=image-row][data-id="${id}"] [data-button=${name}]`);

  // el-select: open it with a click, then click the option.
  async function choose(selectTest, optionText) {
    await (await css(`[data-test=${selectTest}] .el-select__wrapper`)).click();
    const option = await waitFor(`option ${optionText}`, async () => {
      for (const o of await all('.el-select-dropdown__item')) {
        if ((await o.isDisplayed()) && (await o.getText()).trim() === optionText) return o;
      }
      return null;
    });
    // The list is built as it opens, then placed and zoomed in; a click while it
    // moves lands on another option or beside the list.
    await waitFor(`the options of ${selectTest} to stand still`, async () =>
      script(`const list = arguments[0].closest('.el-popper');
        return !!list && getComputedStyle(list).display !== 'none' && !/-(enter|leave)-(active|from|to)\\b/.test(list.className);`,
      option));
    await option.click();
    // The list closes and is taken down (the dashboard's lists exist only while open).
    await waitFor('the options to be taken down', async () => (await all('.el-select-dropdown__item')).length === 0);
  }

  async function pickMenu(menuTest, itemSelector) {
    await (await css(`[data-test=${menuTest}]`)).click();
    const item = await waitFor(`menu item ${itemSelector}`, async () => {
      const found = await all(itemSelector);
      return found.length > 0 && (await found[0].isDisplayed()) ? found[0] : null;
    });
    // The menu zooms in; a click while it moves is lost.
    await waitFor(`the menu of ${itemSelector} to stand still`, async () =>
      script(`const menu = document.querySelector(arguments[0])?.closest('.el-popper');
        return !!menu && getComputedStyle(menu).display !== 'none' && !/-(enter|leave)-(active|from|to)\\b/.test(menu.className);`,
      itemSelector));
    await item.click();
    // The menu fades out, then is taken down (it is built only while open).
    await waitFor(`the menu of ${itemSelector} to be taken down`, async () =>
      script(`return !document.querySelector(arguments[0])`, itemSelector));
  }

  // Selects what the field holds and types over it (one key sequence each:
  // WebKit's driver keeps Control held to the end of a sequence).
  async function typeOver(element, text) {
    await element.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await element.sendKeys(Key.BACK_SPACE);
    if (text) await element.sendKeys(text);
  }

  // Toasts stand over the pager's corner for a few seconds: close them.
  async function closeToasts() {
    await script(`document.querySelectorAll('.el-notification__closeBtn').forEach((b) => b.click())`);
    await waitFor('the toasts to go', async () => (await all('.el-notification')).length === 0);
  }

  async function giveFocusAway() {
    await script('document.activeElement && document.activeElement.blur()');
  }

  // For pictures: the top of the dashboard and no focus ring.
  async function atRest() {
    await script(`const c = document.querySelector('.content'); if (c) c.scrollTop = 0`);
    await giveFocusAway();
  }

  // Every text inside `selector` reads at 4.5:1 or more.
  async function checkContrast(selector, where, least = 10) {
    const { low, measured } = await measureContrast(driver, selector);
    assert.ok(measured >= least, `${where}: only ${measured} texts measured`);
    assert.deepEqual(low, [], where);
  }

  // Enters through the shell's tool bar and answers the password prompt.
  async function open(password) {
    await waitFor('the shell', async () => shown('[data-test=foot-line]'));
    await (await css('[data-test=tool-dashboard]')).click();
    await waitFor('the dashboard', async () => shown('[data-test=overview]'));
    await waitFor('the password prompt', async () => shown('[data-test=admin-password-input] input'));
    await (await css('[data-test=admin-password-input] input')).sendKeys(password, Key.ENTER);
    await waitFor('the prompt to close', async () => (await all('[data-test=admin-password-input] input')).length === 0);
    await closeToasts();
  }

  // Answers the open Stop or Delete question with Yes; returns its text.
  async function confirm() {
    await waitFor('the question', async () => shown('[data-test=confirm-yes]'));
    const question = await (await css('[data-test=confirm-question]')).getText();
    await (await css('[data-test=confirm-yes]')).click();
    await waitFor('the question to go', async () => (await all('[data-test=confirm-question]')).length === 0);
    return question;
  }

  return {
    css, all, script, shown, table, pageText, rowButton, choose, pickMenu, typeOver,
    closeToasts, giveFocusAway, atRest, checkContrast, open, confirm,
  };
}
