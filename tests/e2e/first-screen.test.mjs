// The first screen index.html carries prerendered (painted before the start
// script runs) against the page the start script mounts: in both themes the
// window shows the same picture, and the copy takes no input. Saves both
// pictures of each theme.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS_DIR, startApp, waitFor, xdotool } from './lib/harness.mjs';

describe('prerendered first screen', () => {
  let app;
  let driver;

  const version = () => driver.executeScript('return document.getElementById("version")?.textContent ?? ""');

  // The window's picture once two in a row are the same. WebKit takes it after
  // the next rendering update, which a page at rest does not have: a dot too
  // faint to change a pixel asks for some.
  async function settledPicture() {
    let last = null;
    return waitFor('a settled picture of the window', async () => {
      await driver.executeScript(`
        let dot = document.getElementById('e2e-frame');
        if (!dot) {
          dot = document.createElement('div');
          dot.id = 'e2e-frame';
          dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.002;background:#000;pointer-events:none';
          document.documentElement.appendChild(dot);
        }
        let n = 0;
        const step = () => { dot.style.opacity = n++ % 2 ? '0.002' : '0.003'; if (n < 120) requestAnimationFrame(step); };
        requestAnimationFrame(step);`);
      const picture = await driver.takeScreenshot();
      const settled = picture === last;
      last = picture;
      return settled ? picture : null;
    });
  }

  const save = (name, picture) => {
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    writeFileSync(join(ARTIFACTS_DIR, `${name}.png`), Buffer.from(picture, 'base64'));
  };

  before(async () => {
    app = await startApp({ name: 'first-screen' });
    driver = app.driver;
    await driver.manage().window().setRect({ width: 1200, height: 730 });
    // No pointer over the window: a tile under it would show its hover look,
    // which the inert copy does not take.
    await xdotool('mousemove', 0, 0);
  });

  after(async () => {
    await app?.stop();
  });

  for (const theme of ['dark', 'light']) {
    test(`the prerendered screen looks as the mounted page, ${theme} theme`, async () => {
      await driver.executeScript(
        `localStorage.setItem('BSP', JSON.stringify({ ...JSON.parse(localStorage.getItem('BSP') || '{}'), theme: arguments[0] })); location.hash = '#/'; location.reload();`,
        theme,
      );
      await app.waitForPage();
      await waitFor('the version in the foot line', async () => (await version()) !== '');
      const mounted = await settledPicture();

      // The page's own first-screen script run again over a new root element,
      // the mounted one hidden: it shows the copy the first paint showed (the
      // start script it adds is the page's, run once already, so it does not
      // run again). The version is the program's answer, after the first paint
      // by design: the copy is given the same text.
      const copy = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const live = document.getElementById('app');
        const source = document.querySelector('script[src*="first-screen-"]').src;
        live.id = 'mounted-app';
        live.style.display = 'none';
        const root = document.createElement('div');
        root.id = 'app';
        live.before(root);
        const script = document.createElement('script');
        script.src = source;
        script.onload = () => {
          const shown = root.querySelector('#version');
          if (shown) shown.textContent = live.querySelector('#version').textContent;
          done({ key: root.dataset.prerendered ?? '', inert: root.inert, tiles: root.querySelectorAll('.tile').length,
                 focused: root.contains(document.activeElement) });
        };
        document.body.append(script);`);
      assert.deepEqual(copy, { key: `en-US ${theme}`, inert: true, tiles: 3, focused: false });
      const prerendered = await settledPicture();
      save(`first-screen-mounted-${theme}`, mounted);
      save(`first-screen-prerendered-${theme}`, prerendered);
      assert.ok(prerendered === mounted, `the prerendered ${theme} screen differs from the mounted one (see test-artifacts/e2e/first-screen-*-${theme}.png)`);
    });
  }
});
