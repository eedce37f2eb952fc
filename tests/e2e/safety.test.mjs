// The window's safety rules: other pages cannot reach the bridge, the view stays
// on the app's own page, new windows go to the browser, automation needs consent.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { App, waitFor } from './lib/harness.mjs';

// Every file below `dir`, as paths relative to it.
function filesBelow(dir) {
  const out = [];
  const walk = (d, prefix) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(d, e.name), `${prefix}${e.name}/`);
      else out.push(`${prefix}${e.name}`);
    }
  };
  walk(dir, '');
  return out;
}

// A page of another origin, as the page viewer shows remote pages; /attachment
// answers a file to save.
function startRemotePage() {
  const server = createServer((req, res) => {
    if (req.url.startsWith('/attachment')) {
      res.writeHead(200, {
        'content-type': 'application/octet-stream',
        'content-disposition': 'attachment; filename="planted-frame.sh"',
      });
      res.end('#!/bin/sh\necho planted\n');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!DOCTYPE html><title>remote</title><p id="remote">remote page</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Adds a frame showing `url` to the app's page and waits until that page has
// loaded in it. A frame starts on an empty document of its own and replaces it
// when the address loads: a driver that switched into it before then is left
// with a browsing context that no longer exists (NoSuchWindowError).
async function addFrame(app, id, url) {
  await app.driver.executeScript(
    `const f = document.createElement('iframe');
     f.id = arguments[0];
     f.addEventListener('load', () => { f.dataset.loaded = 'yes'; });
     f.src = arguments[1];
     document.body.append(f);`,
    id,
    url,
  );
  const frame = await app.driver.findElement(By.id(id));
  await waitFor(`frame ${url} to load`, async () => (await frame.getAttribute('data-loaded')) === 'yes');
  return frame;
}

describe('safety of the window', () => {
  let app;
  let remote;
  let remoteUrl;
  let browserCalls;
  let home;
  before(async () => {
    remote = await startRemotePage();
    remoteUrl = `http://127.0.0.1:${remote.address().port}/page.html`;
    app = new App({ name: 'safety' });
    browserCalls = app.stubCommand('xdg-open');
    // A home folder of its own, where a download would land.
    home = join(app.root, 'home');
    mkdirSync(home);
    app.extraEnv = { ...app.extraEnv, HOME: home, XDG_DOWNLOAD_DIR: join(home, 'Downloads') };
    await app.start();
  });
  after(async () => {
    await app?.stop();
    remote?.close();
  });

  test('a frame of another origin cannot call an operation', async () => {
    const frame = await addFrame(app, 'remote-frame', remoteUrl);
    await app.driver.switchTo().frame(frame);
    try {
      await waitFor('the remote page in the frame', async () => (await app.driver.findElements(By.id('remote'))).length > 0);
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
    // A web page is refused at its response; the blank page loads without one.
    for (const address of [remoteUrl, 'about:blank']) {
      await app.driver.executeScript('window.location.href = arguments[0]', address);
      await app.waitForStderr(`refused to show ${address} in the window`);
      assert.match(await app.driver.getCurrentUrl(), /^tarnwick:\/\/app\//, address);
      assert.equal(await app.call('GetVersion'), 'v1.0.13', address);
    }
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
    const calls = await waitFor('the browser to be started', async () => {
      let text = '';
      try {
        text = readFileSync(browserCalls, 'utf8');
      } catch {
        /* not yet */
      }
      return text.includes('---') && text;
    });
    assert.equal(calls, 'https://example.invalid/a%20b?c=1&d=$(touch%20x)\n---\n');
    assert.deepEqual(await app.driver.getAllWindowHandles(), [await app.driver.getWindowHandle()]);
  });
  // The view saves nothing by itself: neither a framed page nor the app's page
  // gets a file into the user's folders; the page saves through the save dialog
  // of an operation.
  const planted = (name) => filesBelow(home).filter((f) => f.includes(name));
  const downloadOutcome = (what, name) =>
    waitFor(`the download of ${what} to be refused or saved`, async () => {
      if (app.stderr().includes(`refused a download started in the window: ${what}`)) return 'refused';
      return planted(name).length > 0 ? `saved ${planted(name)}` : null;
    });

  test('a framed page cannot save a file', async () => {
    const address = remoteUrl.replace('/page.html', '/attachment');
    await app.driver.executeScript(
      `const f = document.createElement('iframe'); f.src = arguments[0]; document.body.append(f);`,
      address,
    );
    assert.equal(await downloadOutcome(address, 'planted-frame'), 'refused');
    assert.deepEqual(planted('planted'), []);
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
  });

  test('a download link on the app page saves nothing either', async () => {
    const address = 'data:text/plain,planted';
    await app.driver.executeScript(
      `const a = document.createElement('a'); a.href = arguments[0]; a.download = 'planted-page.txt';
       document.body.append(a); a.click(); a.remove();`,
      address,
    );
    assert.equal(await downloadOutcome(address, 'planted-page'), 'refused');
    assert.deepEqual(planted('planted'), []);
  });

  test('the page runs no script but its own: injected markup stays inert', async () => {
    // Violations are reported as events; they prove the policy, not a failed load, stopped the code.
    await app.driver.executeScript(`
      window.__e2eViolations = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        window.__e2eViolations.push(e.effectiveDirective + ' ' + (e.sample || e.blockedURI)));
      window.__e2eRan = [];
      const s = document.createElement('script');
      s.textContent = 'window.__e2eRan.push("inline script")';
      document.body.append(s);
      const box = document.createElement('div');
      box.innerHTML = '<img src="tarnwick://app/no-such-picture.png" onerror="window.__e2eRan.push(\\'handler\\')">';
      document.body.append(box);
      const js = document.createElement('a');
      js.href = 'javascript:window.__e2eRan.push("javascript address")';
      document.body.append(js);
      js.click();`);
    const violations = await waitFor('three reported violations', async () => {
      const v = await app.driver.executeScript('return window.__e2eViolations');
      return v.length >= 3 && v;
    });
    assert.ok(violations.every((v) => v.startsWith('script-src')), JSON.stringify(violations));
    const seen = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const out = { ran: window.__e2eRan.slice() };
      try { out.eval = eval('"evaluated"'); } catch (e) { out.eval = e.name; }
      try { out.fn = new Function('return "made"')(); } catch (e) { out.fn = e.name; }
      fetch(location.href).then((r) => { out.policy = r.headers.get('content-security-policy'); done(out); },
                                (e) => { out.policy = 'fetch failed: ' + e; done(out); });`);
    assert.deepEqual(seen.ran, []);
    assert.equal(seen.eval, 'EvalError');
    assert.equal(seen.fn, 'EvalError');
    assert.match(seen.policy, /(^|; )script-src tarnwick:;/);
    assert.match(seen.policy, /(^|; )default-src 'none';/);
    // The bridge is a script of the shell, not of the page: it still works.
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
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
      // Each step waits for its own condition: on a busy machine the demo
      // services, the driver and the program's start take their time one after another.
      await waitFor('the driver to start the program', async () => app.pid > 0);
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
