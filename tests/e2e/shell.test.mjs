// The page's shell in the real window: first start, languages, themes, zoom guard
// and the leave button. Saves pictures of the shell in both themes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { WAIT_MS, startApp, waitFor, xdotool } from './lib/harness.mjs';
import { measureContrast as measureContrastIn } from './lib/contrast.mjs';
import { catalogue } from './lib/screens.mjs';

const en = catalogue('en-US');
const ja = catalogue('ja-JP');

// A German locale compiled into a scratch folder, so the web view reports "de-DE":
// a language the page has no catalogue for.
function germanEnvironment(dir) {
  execFileSync('localedef', ['-i', 'de_DE', '-f', 'UTF-8', join(dir, 'de_DE.UTF-8')], { stdio: 'ignore' });
  assert.ok(existsSync(join(dir, 'de_DE.UTF-8')), 'localedef made no German locale');
  return { LOCPATH: dir, LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: '' };
}

const count = (text, part) => text.split(part).length - 1;

describe('page shell', () => {
  let app;
  let driver;
  let localeDir;

  const css = (selector) => driver.findElement(By.css(selector));
  const texts = async (selector) => Promise.all((await driver.findElements(By.css(selector))).map((e) => e.getText()));
  const settings = async () => JSON.parse(await driver.executeScript('return localStorage.getItem("BSP")'));

  // The lines each element matching `selector` is drawn in, as texts: its
  // characters grouped by the line box they stand on.
  const lines = (selector) => driver.executeScript(`
    return [...document.querySelectorAll(arguments[0])].map((element) => {
      const rows = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.data.length; i++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const rect = range.getClientRects()[0];
          if (!rect || node.data[i].trim() === '') continue;
          const row = rows.find((r) => Math.abs(r.top - rect.top) < rect.height / 2);
          if (row) row.text += node.data[i];
          else rows.push({ top: rect.top, text: node.data[i] });
        }
      }
      return rows.sort((a, b) => a.top - b.top).map((r) => r.text);
    });`, selector);

  const menuItems = () => driver.findElements(By.css('.el-dropdown-menu__item[data-locale]'));

  const menuSettled = () => driver.executeScript(`
    const menu = document.querySelector('.language-menu');
    return !!menu && getComputedStyle(menu).display !== 'none' && menu.querySelectorAll('[data-locale]').length === 5
      && !/-(enter|leave)-(active|from|to)\\b/.test(menu.className);`);

  // Opens the language menu with `open` and answers its items once it has
  // finished zooming in (an item clicked while the menu still moves is missed)
  // and has stayed open a moment. A hover menu closes when the pointer leaves
  // it, and WebKit reports a pointer resting where the last choice was as
  // leaving while the menu zooms in; such a menu is opened again.
  async function openLanguageMenu(open) {
    for (let attempt = 1; ; attempt++) {
      await closeMenus();
      await open();
      const opened = await waitFor('the language menu to open', menuSettled, WAIT_MS / 5).then(() => true, () => false);
      if (opened) {
        await driver.sleep(400);
        if (await menuSettled()) return menuItems();
      }
      if (attempt === 5) throw new Error('the language menu does not stay open');
    }
  }

  // The pointer resting on the globe opens the language menu.
  const hoverLanguageMenu = () =>
    openLanguageMenu(async () => {
      await driver.actions().move({ origin: await css('[data-test=tool-language]') }).perform();
    });

  // So does the keyboard: the globe takes the focus and Enter opens its menu.
  const keyboardLanguageMenu = () =>
    openLanguageMenu(async () => {
      await driver.executeScript('document.querySelector("[data-test=tool-language]").focus()');
      await driver.actions().sendKeys(Key.ENTER).perform();
    });

  // Escape, the pointer leaving and a click outside each close the menu.
  async function closeMenus() {
    // One read in the page: the menu is taken down as it closes, so an item
    // found in one call can be gone by the next.
    const open = () => driver.executeScript(`
      const item = document.querySelector('.el-dropdown-menu__item[data-locale]');
      return !!item && item.getClientRects().length > 0 && getComputedStyle(item).visibility !== 'hidden';`);
    for (let attempt = 0; attempt < 50 && (await open()); attempt++) {
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await driver.actions().move({ origin: await css('[data-test=foot-line]') }).perform();
      if (await open()) await css('[data-test=foot-line]').click();
      await driver.sleep(100);
    }
    assert.equal(await open(), false, 'the language menu stays open');
  }

  // Product selection asks for the administrator password as it opens (none is
  // stored); its close mark lets the screen be used without one.
  async function enterEnvironment() {
    await waitFor('the environment step', async () => (await driver.findElements(By.css('[data-screen=environment]'))).length === 1);
    await waitFor('the password prompt', async () => (await driver.findElements(By.css('[data-test=admin-password-input]'))).length === 1);
    await css('[data-test=dialog-close]').click();
    await waitFor('the selection at rest', async () =>
      driver.executeScript(`return !document.querySelector('.el-loading-mask, .dialog-backdrop')
        && document.querySelector('[data-level=platform] [data-test=select-value]').textContent.trim() !== '—'`));
  }

  before(async () => {
    localeDir = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-locale-'));
    app = await startApp({ name: 'shell', env: germanEnvironment(localeDir) });
    driver = app.driver;
    await driver.manage().window().setRect({ width: 1200, height: 730 });
    await waitFor('the shell with its version', async () => (await texts('#version'))[0] === 'v1.0.13');
  });

  after(async () => {
    await app?.stop();
    if (localeDir) rmSync(localeDir, { recursive: true, force: true });
  });

  test('first start without settings, browser language without a catalogue: English, nothing marked, code stored and sent', async () => {
    assert.equal(await driver.executeScript('return navigator.language'), 'de-DE');
    assert.deepEqual(await texts('[data-test=side-menu] .step-text'), [
      en['side-menu']['action-page'],
      en['side-menu']['environment-page'],
      en['side-menu']['download-page'],
      en['side-menu']['flash-page'],
    ]);
    assert.equal(
      await css('[data-test=foot-line]').getText(),
      `Version v1.0.13 ${en.main.copyright}`,
    );
    assert.deepEqual(await settings(), { language: 'de-DE', theme: 'dark' });
    await app.waitForStderr('Received translation setting: de-DE\n');

    const items = await hoverLanguageMenu();
    assert.deepEqual(await Promise.all(items.map((i) => i.getText())), ['English', '繁體中文', '簡體中文', '日本語', '한국어']);
    assert.deepEqual(await Promise.all(items.map((i) => i.getAttribute('data-current'))), Array(5).fill('false'));
    await closeMenus();

    assert.equal(await css('[data-test=app-layout]').getAttribute('class'), 'app-layout');
    await driver.executeScript('document.activeElement && document.activeElement.blur()');
    await app.screenshot('shell-dark');
  });

  test('everything the page refers to comes with the app, with one font file', async () => {
    const refs = await driver.executeScript(`
      const urls = [...document.querySelectorAll('script[src], link[href], img[src], iframe[src]')]
        .map((e) => e.src || e.href);
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          for (const m of rule.cssText.matchAll(/url\\(["']?([^"')]+)["']?\\)/g)) {
            if (!m[1].startsWith('data:') && !m[1].startsWith('#')) urls.push(new URL(m[1], sheet.href || location.href).href);
          }
        }
      }
      return { page: location.href, urls, fonts: [...document.fonts].map((f) => [f.family, f.status]) };`);
    assert.match(refs.page, /^tarnwick:\/\/app\//);
    assert.ok(refs.urls.length >= 3, JSON.stringify(refs.urls));
    assert.deepEqual(refs.urls.filter((url) => !url.startsWith('tarnwick://app/assets/')), []);
    assert.equal(refs.fonts.length, 1, JSON.stringify(refs.fonts));
    assert.match(refs.fonts[0][0], /Inter Variable/);
    assert.equal(refs.fonts[0][1], 'loaded');
    // One font file, named by its style sheet and preloaded by the page.
    assert.equal(new Set(refs.urls.filter((url) => url.endsWith('.woff2'))).size, 1);
    assert.equal(await driver.executeScript(`return document.querySelectorAll('link[rel=preload][as=font]').length`), 1);
    assert.equal(await driver.executeScript('return document.documentElement.lang'), 'en');
    assert.equal(await driver.getTitle(), 'bsp');
  });

  test('choosing Japanese retranslates the shell and the screen, stores it and sends it once', async () => {
    const items = await keyboardLanguageMenu();
    await items[3].click();
    await waitFor('Japanese steps', async () => (await texts('[data-test=side-menu] .step-text'))[0] === ja['side-menu']['action-page']);
    assert.deepEqual(await texts('[data-test=side-menu] .step-text'), [
      ja['side-menu']['action-page'],
      ja['side-menu']['environment-page'],
      ja['side-menu']['download-page'],
      ja['side-menu']['flash-page'],
    ]);
    assert.equal(await css('[data-screen=action] .title').getText(), ja.action.title);
    // The tiles' titles break between phrases: never inside the closing verb,
    // never before one lone last character.
    const tileLines = await lines('[data-screen=action] .tile-text');
    assert.equal(tileLines.length, 3);
    for (const shown of tileLines) {
      assert.ok(shown.at(-1).length > 1, `a lone last character: ${JSON.stringify(shown)}`);
      if (shown.join('').endsWith('書き込む')) assert.ok(shown.at(-1).endsWith('書き込む'), JSON.stringify(shown));
    }
    assert.equal(await css('[data-test=foot-line]').getText(), `${ja.main.version}v1.0.13 ${ja.main.copyright}`);
    assert.equal((await settings()).language, 'ja-JP');
    await app.waitForStderr('Received translation setting: ja-JP\n');

    const marked = await keyboardLanguageMenu();
    assert.deepEqual(await Promise.all(marked.map((i) => i.getAttribute('data-current'))), [
      'false', 'false', 'false', 'true', 'false',
    ]);
    await closeMenus();

    // Walking into a step page shows it in Japanese as well.
    await css('[data-action=build]').click();
    await enterEnvironment();
    assert.equal(await css('[data-test=environment-heading]').getText(), ja.environment['build-title']);
    assert.deepEqual(await texts('[data-test=step-continue] .label span'), [`${ja['bottom-menu']['to-step']}03`, ja['bottom-menu'].continue]);
    await app.screenshot('shell-ja-dark');
    await css('[data-test=step-back]').click();
    await waitFor('the action step', async () => (await driver.findElements(By.css('[data-screen=action]'))).length === 1);

    // One choice, one event (the first one of the start came with de-DE).
    assert.equal(count(app.stderr(), 'Received translation setting: ja-JP\n'), 1);
    assert.equal(count(app.stderr(), 'Received translation setting: '), 2);
  });

  test('the theme toggle switches to light-mode and back, and remembers it', async () => {
    const toggle = await css('[data-test=tool-theme]');
    assert.equal(await toggle.getAttribute('data-theme'), 'dark');
    await toggle.click();
    await waitFor('the light look', async () => (await css('[data-test=app-layout]').getAttribute('class')).includes('light-mode'));
    assert.equal((await settings()).theme, 'light');
    assert.equal(await toggle.getAttribute('data-theme'), 'light');
    assert.equal(await driver.executeScript('return document.documentElement.classList.contains("light-mode")'), true);

    // Back in English for the picture that sits beside the dark one.
    const items = await keyboardLanguageMenu();
    await items[0].click();
    await waitFor('English steps', async () => (await texts('[data-test=side-menu] .step-text'))[0] === en['side-menu']['action-page']);
    await closeMenus();
    await driver.executeScript('document.activeElement && document.activeElement.blur()');
    await app.screenshot('shell-light');

    await toggle.click();
    await waitFor('the dark look', async () => !(await css('[data-test=app-layout]').getAttribute('class')).includes('light-mode'));
    assert.equal((await settings()).theme, 'dark');
  });

  // Every visible text inside the shell (lib/contrast.mjs).
  const measureContrast = () => measureContrastIn(driver, '[data-test=app-layout]');

  test('every text of the shell reaches a contrast of 4.5:1, in both themes', async () => {
    const toggle = await css('[data-test=tool-theme]');
    const check = async (where) => {
      const { low, measured } = await measureContrast();
      assert.ok(measured >= 12, `${where}: only ${measured} texts measured`);
      assert.deepEqual(low, [], where);
    };
    const inLook = async (look) => {
      if ((await toggle.getAttribute('data-theme')) !== look) await toggle.click();
      await waitFor(`the ${look} look`, async () => (await toggle.getAttribute('data-theme')) === look);
      await driver.executeScript('document.activeElement && document.activeElement.blur()');
    };
    for (const look of ['dark', 'light']) {
      await inLook(look);
      await check(`${look}, action choice`);
      // A step page with its step buttons, the primary one among them.
      await css('[data-action=build]').click();
      await enterEnvironment();
      await check(`${look}, environment step`);
      if (look === 'light') await app.screenshot('shell-steps-light');
      else await app.screenshot('shell-steps-dark');
      await css('[data-test=step-back]').click();
      await waitFor('the action step', async () => (await driver.findElements(By.css('[data-screen=action]'))).length === 1);
    }
    await inLook('dark');
  });

  test('Control + wheel does not zoom the page', async () => {
    await driver.executeScript(`
      window.__e2eWheels = [];
      window.addEventListener('wheel', (e) => window.__e2eWheels.push({ ctrl: e.ctrlKey, prevented: e.defaultPrevented }));`);
    const before = await driver.executeScript('return [window.innerWidth, window.innerHeight, window.devicePixelRatio]');
    // Native X input: the wheel buttons (4 up, 5 down) with the Control key held.
    const win = await app.mainWindow();
    await xdotool('windowfocus', '--sync', win);
    await xdotool('mousemove', '--window', win, 600, 300);
    await xdotool('keydown', 'ctrl', 'click', 4, 'click', 4, 'click', 5, 'keyup', 'ctrl');
    await waitFor('the wheel events', async () => (await driver.executeScript('return window.__e2eWheels.length')) >= 3);
    const wheels = await driver.executeScript('return window.__e2eWheels');
    assert.ok(wheels.every((w) => w.ctrl && w.prevented), JSON.stringify(wheels));
    assert.deepEqual(await driver.executeScript('return [window.innerWidth, window.innerHeight, window.devicePixelRatio]'), before);
    assert.equal(before[0], 1200);
  });

  test('the leave button is shown disabled and does nothing', async () => {
    const leave = await css('[data-test=tool-leave]');
    assert.equal(await leave.isDisplayed(), true);
    assert.equal(await leave.isEnabled(), false);
    const url = await driver.getCurrentUrl();
    await driver.actions().move({ origin: leave }).click().perform();
    await driver.executeScript('return 0');
    assert.equal(await driver.getCurrentUrl(), url);
    assert.equal(app.isRunning(), true);
    assert.deepEqual(await texts('[data-screen=action] .title'), [en.action.title]);
  });

  // Everything above ran under the page's content security policy (scripts only
  // from the app's scheme, no inline script, no eval): the page needed nothing it forbids.
  test('the page keeps to its content security policy', async () => {
    assert.deepEqual(app.securityErrors(), []);
  });

  // Last: the dashboard replaces the shell.
  test('the tool bar buttons take Space and Enter from the keyboard', async () => {
    const focus = (test) => driver.executeScript(`document.querySelector('[data-test=${test}]').focus()`);
    const light = async () => (await css('[data-test=app-layout]').getAttribute('class')).includes('light-mode');
    await focus('tool-theme');
    await driver.actions().sendKeys(Key.SPACE).perform();
    await waitFor('the light look', light);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor('the dark look', async () => !(await light()));

    await focus('tool-notifications');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor('the notification panel', async () => (await driver.findElements(By.css('[data-test=notification-panel]'))).length === 1);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the panel to close', async () => (await driver.findElements(By.css('[data-test=notification-panel]'))).length === 0);

    await focus('tool-dashboard');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor('the dashboard', async () => (await driver.findElements(By.css('[data-test=overview]'))).length === 1);
  });
});
