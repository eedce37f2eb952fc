// The page and the backend through the real bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startApp } from './lib/harness.mjs';

describe('bridge', () => {
  let app;
  before(async () => {
    app = await startApp({ name: 'bridge' });
  });
  after(async () => {
    await app?.stop();
  });

  test('the page loads through the app scheme and shows the version it asked for', async () => {
    assert.match(await app.driver.getCurrentUrl(), /^tarnwick:\/\/app\//);
    assert.equal(await app.driver.getTitle(), 'bsp');
    assert.equal((await app.driver.findElements(By.id('app'))).length, 1);
    // The page (built or stand-in) asks for the version through the bridge and shows it.
    await app.driver.wait(
      async () => (await app.driver.executeScript('return document.body.innerText')).includes('v1.0.13'),
      30000,
    );
    await app.screenshot('page-loaded');
  });

  test('operations answer through window.tarnwick.App', async () => {
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
    assert.equal(await app.call('Greet', 'a'), "Hello a, It's show time!");
    // A missing argument is the zero value.
    assert.equal(await app.call('Greet'), "Hello , It's show time!");
  });

  test('an unknown operation and a wrong argument type reject with a plain text', async () => {
    const unknown = await app.callSettled('NoSuchOperation', 1);
    assert.deepEqual(unknown, { ok: false, error: 'unknown operation: NoSuchOperation', type: 'string' });
    const wrongType = await app.callSettled('Greet', 5);
    assert.equal(wrongType.ok, false);
    assert.equal(wrongType.error, 'Greet: argument 1: expected text, got number');
    const tooMany = await app.callSettled('GetVersion', 'x');
    assert.equal(tooMany.ok, false);
    assert.match(tooMany.error, /GetVersion takes 0 argument/);
    // The page and the program are still fine.
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
  });

  test('the translation setting event reaches the backend; a number is refused', async () => {
    await app.emit('sendTranslationSetting', 'ko-KR');
    await app.waitForStderr('Received translation setting: ko-KR\n');
    await app.emit('sendTranslationSetting', 7);
    await app.waitForStderr('Error: Received data is not a string\n');
  });

  test('events emitted from many threads arrive whole and, per name, in order', async () => {
    const threads = 6;
    const count = 300;
    for (let t = 0; t < threads; t++) await app.listen(`E2E_EVENTS_${t}`);
    // Only answered with TARNWICK_AUTOMATION=1: threads that emit through the shell.
    assert.equal(await app.call('AutomationEmitEvents', 'E2E_EVENTS_', threads, count), threads * count);
    for (let t = 0; t < threads; t++) {
      const got = await app.waitForEvent(`E2E_EVENTS_${t}`, count);
      assert.equal(got.length, count);
      got.forEach((text, i) => {
        assert.equal(text, `${t}:${i}:line\n"quoted" \u00e9\u2713\r\n${'x'.repeat((i % 5) * 200)}`);
      });
    }
    // EventsOff removes every callback of the name.
    await app.driver.executeScript('window.tarnwick.EventsOff("E2E_EVENTS_0")');
    await app.call('AutomationEmitEvents', 'E2E_EVENTS_', 1, 5);
    assert.equal((await app.events('E2E_EVENTS_0')).length, count);
  });

  test('native clicks and typing reach the page', async () => {
    await app.driver.executeScript(`
      const input = document.createElement('input');
      input.id = 'e2e-input';
      const button = document.createElement('button');
      button.id = 'e2e-button';
      button.textContent = 'press';
      button.addEventListener('click', (e) => { button.dataset.trusted = String(e.isTrusted); });
      document.body.prepend(input, button);`);
    const input = await app.driver.findElement(By.id('e2e-input'));
    await input.sendKeys('typed text');
    assert.equal(await input.getAttribute('value'), 'typed text');
    const button = await app.driver.findElement(By.id('e2e-button'));
    await button.click();
    assert.equal(await button.getAttribute('data-trusted'), 'true');
  });
});
