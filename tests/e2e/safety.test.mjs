// The window's safety rules: other pages cannot reach the bridge, the view stays
// on the app's own page, new windows go to the browser, automation needs consent.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { App } from './lib/harness.mjs';

// A page of another origin, as the page viewer shows remote pages.
function startRemotePage() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!DOCTYPE html><title>remote</title><p id="remote">remote page</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('safety of the window', () => {
  let app;
  let remote;
  let remoteUrl;
  let browserCalls;
  before(async () => {
    remote = await startRemotePage();
    remoteUrl = `http://127.0.0.1:${remote.address().port}/page.html`;
    app = new App({ name: 'safety' });
    browserCalls = app.stubCommand('xdg-open');
    await app.start();
  });
  after(async () => {
    await app?.stop();
    remote?.close();
  });

  test('a frame of another origin cannot call an operation', async () => {
    await app.driver.executeScript(
      `const f = document.createElement('iframe'); f.id = 'remote-frame'; f.src = arguments[0]; document.body.append(f);`,
      remoteUrl,
    );
    const frame = await app.driver.findElement(By.id('remote-frame'));
    await app.driver.switchTo().frame(frame);
    try {
      await app.driver.wait(async () => (await app.driver.findElements(By.id('remote'))).length > 0, 30000);
      const seen = await app.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const out = { bridge: typeof window.tarnwick };
        try { out.parent = typeof window.parent.tarnwick.App; } catch (e) { out.parent = 'blocked: ' + e.name; }
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnwick;
        if (!handler) { out.handler = 'absent'; done(out); return; }
        const guess = JSON.stringify({ secret: '0'.repeat(64), kind: 'call', name: 'GetVersion', args: [] });
        const bare = JSON.stringify({ kind: 'call', name: 'GetVersion', args: [] });
        Promise.all([handler.postMessage(guess), handler.postMessage(bare)])
          .then((answers) => { out.answers = answers.map((a) => JSON.parse(a)); done(out); },
                (e) => { out.answers = 'rejected: ' + e; done(out); });`);
      assert.equal(seen.bridge, 'undefined');
      assert.match(seen.parent, /^blocked/);
      if (seen.handler !== 'absent') {
        for (const answer of seen.answers) {
          assert.equal(answer.ok, false);
          assert.match(answer.error, /^refused/);
          assert.equal(answer.value, undefined);
        }
      }
    } finally {
      await app.driver.switchTo().defaultContent();
    }
    await app.waitForStderr('bridge: refused a message that does not come from the app\'s page');
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
  });

  test('the view does not leave the app page', async () => {
    await app.driver.executeScript('window.location.href = arguments[0]', remoteUrl);
    await app.waitForStderr(`refused to show ${remoteUrl} in the window`);
    assert.match(await app.driver.getCurrentUrl(), /^tarnwick:\/\/app\//);
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
  });

  test('a new window with a web address goes to the browser as one argument', async () => {
    const address = 'https://example.invalid/a b?c=1&d=$(touch x)';
    // Links the user clicks (a page script alone may not open windows).
    await app.driver.executeScript(`
      for (const [id, href] of [['web-link', arguments[0]], ['own-link', 'tarnwick://app/index.html']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
        a.style.cssText = 'display:block;font-size:24px';
        document.body.prepend(a);
      }`, address);
    await app.driver.findElement(By.id('own-link')).click();
    await app.waitForStderr('refused to open a window for tarnwick://app/index.html');
    await app.driver.findElement(By.id('web-link')).click();
    let calls = '';
    for (let i = 0; i < 200 && !calls.includes('---'); i++) {
      calls = (() => {
        try {
          return readFileSync(browserCalls, 'utf8');
        } catch {
          return '';
        }
      })();
      await sleep(50);
    }
    assert.equal(calls, 'https://example.invalid/a%20b?c=1&d=$(touch%20x)\n---\n');
    assert.deepEqual(await app.driver.getAllWindowHandles(), [await app.driver.getWindowHandle()]);
  });
});

describe('automation', () => {
  test('without TARNWICK_AUTOMATION the program refuses to be driven', async () => {
    const app = new App({ name: 'no-automation', automation: false });
    const session = app.start().then(
      () => 'session created',
      (e) => `no session: ${e.message}`,
    );
    try {
      await app.waitForStderr('automation refused: TARNWICK_AUTOMATION is not set to 1');
      await app.waitForStderr('page loaded: tarnwick://app/index.html');
      // The driver told the program where to open its automation server; nothing listens there.
      const environ = readFileSync(`/proc/${app.pid}/environ`, 'utf8').split('\0');
      const server = environ.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='));
      assert.ok(server, 'the driver passed an automation address');
      const [host, port] = server.split('=')[1].split(':');
      const refused = await new Promise((resolve) => {
        const socket = connect(Number(port), host);
        socket.once('connect', () => {
          socket.destroy();
          resolve(false);
        });
        socket.once('error', (e) => resolve(e.code === 'ECONNREFUSED'));
      });
      assert.equal(refused, true);
    } finally {
      await app.stop();
    }
    assert.match(await session, /^no session/);
  });
});
