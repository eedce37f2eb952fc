// The page and the backend through the real bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';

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
    await waitFor('the version on the page', async () =>
      (await app.driver.executeScript('return document.body.innerText')).includes('v1.0.13'),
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

  test('the page gets the operation table with its secret positions, and cannot change it', async () => {
    const seen = await app.driver.executeScript(`
      const ops = window.tarnwick.Operations;
      for (const change of [() => { ops.ValidatePassword.secrets.length = 0; }, () => { ops.ValidatePassword = {}; },
                            () => { ops.PerformSystemUpdate.secrets[0] = 5; }, () => { delete ops.GetVersion; },
                            () => { window.tarnwick.Operations = {}; }]) {
        try { change(); } catch { /* frozen */ }
      }
      return { frozen: Object.isFrozen(window.tarnwick.Operations) && Object.isFrozen(ops.ValidatePassword.secrets),
               same: window.tarnwick.Operations === ops, ValidatePassword: ops.ValidatePassword, PerformSystemUpdate: ops.PerformSystemUpdate,
               GetVersion: ops.GetVersion, GetBspImageList: ops.GetBspImageList.params.slice(0, 3),
               names: Object.keys(ops).sort(), bound: Object.keys(window.tarnwick.App).sort() };`);
    assert.equal(seen.frozen, true);
    assert.equal(seen.same, true);
    assert.deepEqual(seen.ValidatePassword, { params: ['text'], secrets: [0] });
    assert.deepEqual(seen.PerformSystemUpdate, { params: ['text', 'text'], secrets: [1] });
    assert.deepEqual(seen.GetVersion, { params: [], secrets: [] });
    assert.deepEqual(seen.GetBspImageList, ['integer', 'integer', 'list of text']);
    assert.deepEqual(seen.names, seen.bound);
    assert.ok(seen.names.length > 40);
  });

  test('numbers beyond an integer parameter are refused by position', async () => {
    const huge = await app.callSettled('GetBspImageList', 1e300, 10);
    assert.deepEqual(huge, { ok: false, error: 'GetBspImageList: argument 1: out of range', type: 'string' });
    const big = await app.callSettled('GetBspImageList', 1, 2 ** 63);
    assert.equal(big.error, 'GetBspImageList: argument 2: out of range');
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
  });

  test('deeply nested arguments and event data are refused and the program carries on', async () => {
    // As deep as the page's own JSON.stringify goes (300 000 levels, or half of it, ...).
    const seen = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const nest = (levels) => { let d = []; for (let i = 0; i < levels; i++) d = [d]; return d; };
      let levels = 300000;
      for (;;) {
        try { JSON.stringify(nest(levels)); break; } catch { levels = Math.floor(levels / 2); }
      }
      const deep = nest(levels);
      window.tarnwick.EventsEmit('E2E_DEEP', deep);
      window.tarnwick.App.Greet(deep).then((value) => done({ levels, ok: true, value }),
                                           (error) => done({ levels, ok: false, error: String(error) }));`);
    assert.ok(seen.levels > 1000, `only ${seen.levels} levels`);
    assert.deepEqual(
      { ok: seen.ok, error: seen.error },
      { ok: false, error: 'bridge: malformed message: nested deeper than 64 levels' },
    );
    await waitFor('both refusals in the log', async () =>
      app.stderr().split('bridge: malformed message: nested deeper than 64 levels\n').length - 1 >= 2);
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
  });

  test('anything posted to the message handler is answered, never a crash', async () => {
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const post = (m) => window.webkit.messageHandlers.tarnwick.postMessage(m)
        .then((a) => JSON.parse(a), (e) => 'rejected: ' + e);
      const deep = '['.repeat(300000) + ']'.repeat(300000);
      Promise.all([12, null, { kind: 5 }, 'not json', '[1]', deep, JSON.stringify({ secret: 'x', kind: 5, name: [] }),
                   JSON.stringify({ secret: 7, kind: 'call', name: 'GetVersion' })].map(post)).then(done);`);
    assert.equal(answers.length, 8);
    for (const answer of answers) {
      assert.equal(answer.ok, false, JSON.stringify(answer));
      assert.match(answer.error, /^(refused|bridge: malformed message)/);
    }
    assert.match(answers[5].error, /nested deeper than 64 levels/);
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
    assert.ok(app.isRunning());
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
