// Helpers shared by the step screens' tests: reading the page, waiting, the theme
// and language for pictures, selectors of product selection, the contrast check.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { WAIT_MS } from './harness.mjs';
import { SUDO_PASSWORD } from './sudo.mjs';
import { measureContrast } from './contrast.mjs';
import { assembleCatalogue } from '../../../frontend/src/i18n/assemble.js';

const here = dirname(fileURLToPath(import.meta.url));
// A language's whole catalogue as the build makes it: the shared texts with the
// screens' own texts merged in.
export const catalogue = (code) => assembleCatalogue(join(here, '../../../frontend/src'), code).catalogue;
export const LANGUAGES = ['en-US', 'zh-TW', 'zh-CN', 'ja-JP', 'ko-KR'];
const LAYOUT = '[data-test=app-layout]';

// The helpers of a freshly started window, set to the size the screens are made for.
async function sizedHelpers(app) {
  const h = screenHelpers(app);
  await h.driver.manage().window().setRect({ width: 1200, height: 730 });
  return h;
}

// Starts the window; answers the helpers.
export async function startScreens(app) {
  await app.start();
  return sizedHelpers(app);
}

// Starts the program again on the same user data (a changed `app.extraEnv`
// takes effect); answers fresh helpers.
export async function restartScreens(app) {
  await app.restart();
  return sizedHelpers(app);
}

export function screenHelpers(app) {
  const driver = app.driver;
  const css = (selector) => driver.findElement(By.css(selector));
  const all = (selector) => driver.findElements(By.css(selector));
  const present = (selector) => driver.executeScript('return !!document.querySelector(arguments[0])', selector);
  // As the page renders it (WebDriver's text leaves out clipped text).
  const textOf = (selector) =>
    driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null', selector);
  const textsOf = (selector) =>
    driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())', selector);
  const attr = (selector, name) =>
    driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null', selector, name);
  const waitFor = (what, check, ms = WAIT_MS) => driver.wait(async () => check(), ms, `timed out waiting for ${what}`);
  const waitForSelector = (selector, ms) => waitFor(selector, () => present(selector), ms);
  const atRest = () =>
    waitFor('the screen at rest', () => driver.executeScript("return !document.querySelector('.el-loading-mask, .dialog-backdrop')"));
  const blur = () => driver.executeScript('document.activeElement && document.activeElement.blur()');
  // A click from script, for buttons under a toast or in a dialog's scrolled part.
  const press = (selector) => driver.executeScript('document.querySelector(arguments[0]).click()', selector);

  const value = (level) => textOf(`[data-level=${level}] [data-test=select-value]`);
  const steps = async () => Promise.all((await all('[data-test=side-menu] .step')).map((s) => s.getAttribute('data-step')));
  // Opens a selector's list; answers its options.
  async function openList(level) {
    await css(`[data-level=${level}] [data-test=select-trigger]`).click();
    await waitForSelector('[data-test=select-panel] [role=option]');
    return all('[data-test=select-panel] [role=option]');
  }
  async function choose(level, name) {
    await openList(level);
    await css(`[data-test=select-panel] [data-option="${name}"]`).click();
    await waitFor(`${level} ${name}`, async () => (await value(level)) === name);
    await atRest();
  }

  // Product selection for `action`, its catalogue shown; a password prompt is
  // answered and the screen left at rest, unless `keepPrompt`.
  async function enterSelection(action, { keepPrompt = false } = {}) {
    await waitForSelector(`[data-action=${action}]`);
    await css(`[data-action=${action}]`).click();
    await waitForSelector('[data-screen=environment]');
    await waitFor('the catalogue', async () => (await value('platform')) !== '—');
    if (keepPrompt) return;
    if (await present('[data-test=admin-password-input]')) {
      await css('[data-test=admin-password-input] input').sendKeys(SUDO_PASSWORD);
      await css('[data-test=admin-password-confirm]').click();
    }
    await atRest();
  }

  async function setTheme(look) {
    await driver.executeScript(`
      const toggle = document.querySelector('[data-test=tool-theme]');
      if (toggle.dataset.theme !== arguments[0]) toggle.click();`, look);
    await waitFor(`the ${look} look`, async () => (await css('[data-test=tool-theme]').getAttribute('data-theme')) === look);
  }

  // Every text of `root` at 4.5:1 or more, of `least` texts at least (a whole
  // screen has ten and more).
  async function checkContrast(where, root = LAYOUT, least = root === LAYOUT ? 10 : 2) {
    const { low, measured } = await measureContrast(driver, root);
    assert.ok(measured >= least, `${where}: only ${measured} texts measured`);
    assert.deepEqual(low, [], where);
  }

  // A picture of the window, and the contrast of `root`'s texts.
  // Toasts of earlier steps are closed first: they would cover the screen. The
  // focus leaves the page unless `keepFocus` (an open list closes without it).
  async function picture(name, root, { keepFocus = false } = {}) {
    await driver.executeScript("document.querySelectorAll('.el-notification__closeBtn').forEach((b) => b.click())");
    await waitFor('the toasts to go', async () => !(await present('.el-notification')));
    if (!keepFocus) await blur();
    // A theme switch or a hover fades colours: measured mid-fade, a text can
    // fall below its contrast for a moment.
    await waitFor('the colour transitions to end', () =>
      driver.executeScript(
        'return document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== "running")',
      ),
    );
    await app.screenshot(name);
    await checkContrast(name, root);
  }

  async function inBothThemes(name, root) {
    await picture(`${name}-dark`, root);
    await setTheme('light');
    await picture(`${name}-light`, root);
    await setTheme('dark');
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
    await driver.actions().move({ origin: await css('[data-test=foot-line]') }).perform();
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  }

  // A list of the widget kit (`popper`: its popper class) shown and holding the
  // option `text`, with its zoom ended: a click during the transition lands where
  // the option is not yet.
  const listShown = (popper) =>
    driver.executeScript(
      "const p = document.querySelector(arguments[0]); return !!p && p.getClientRects().length > 0 && getComputedStyle(p).display !== 'none'",
      popper,
    );
  const listAtRest = (popper, text) =>
    driver.executeScript(`
      const p = document.querySelector(arguments[0]);
      if (!p || p.getClientRects().length === 0 || getComputedStyle(p).display === 'none') return false;
      if (/-(enter|leave)-/.test(p.className)) return false;
      return [...p.querySelectorAll('.el-select-dropdown__item')].some((o) => o.innerText.trim() === arguments[1]);`, popper, text);

  // Opens the list of the select `trigger` (unless it is open), waits for `text`
  // in it and picks it with a real click, which lands only on a list that lies on
  // top (a list behind a dialog fails here).
  async function pickOption(trigger, popper, text) {
    // A list that is closing is let go first.
    const closing = () =>
      driver.executeScript("const p = document.querySelector(arguments[0]); return !!p && /-leave-/.test(p.className)", popper);
    await waitFor(`${popper} to open or close`, async () => !(await closing()));
    if (!(await listShown(popper))) await css(trigger).click();
    await waitFor(`${text} in ${popper}`, () => listAtRest(popper, text));
    const option = await driver.executeScript(
      'return [...document.querySelectorAll(arguments[0] + " .el-select-dropdown__item")].find((o) => o.innerText.trim() === arguments[1])',
      popper,
      text,
    );
    await option.click();
    await waitFor(`${popper} to close`, async () => !(await listShown(popper)));
  }

  // Nothing of the screen hangs out of the 1200 x 730 window or out of its box.
  async function fitsTheWindow(where) {
    const out = await driver.executeScript(`
      const issues = [];
      if (document.documentElement.scrollWidth > window.innerWidth) issues.push('page wider than the window');
      for (const sel of ['[data-test=step-back]', '[data-test=step-continue]', '[data-test=step-finish]']) {
        const e = document.querySelector(sel);
        if (!e) continue;
        const r = e.getBoundingClientRect();
        if (r.right > window.innerWidth || r.bottom > window.innerHeight) issues.push(sel + ' outside the window');
      }
      for (const e of document.querySelectorAll('button, .el-button')) {
        if (e.getClientRects().length === 0) continue;
        const label = e.innerText.trim().slice(0, 30) || e.getAttribute('data-test');
        if (e.scrollWidth > e.clientWidth + 1) issues.push('clipped button: ' + label);
        // Inside the box that clips it (a panel), not cut off by its edge.
        const r = e.getBoundingClientRect();
        for (let p = e.parentElement; p; p = p.parentElement) {
          if (getComputedStyle(p).overflowX === 'visible') continue;
          const b = p.getBoundingClientRect();
          if (r.left < b.left - 1 || r.right > b.right + 1) issues.push('button cut off: ' + label);
          break;
        }
      }
      return issues;`);
    assert.deepEqual(out, [], where);
  }

  return {
    driver, css, all, present, textOf, textsOf, attr, waitFor, waitForSelector, atRest, blur, press,
    value, steps, openList, choose, enterSelection, setTheme, checkContrast, picture, inBothThemes, chooseLanguage, fitsTheWindow,
    listShown, listAtRest, pickOption,
  };
}
