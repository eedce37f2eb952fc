// Starts the real program through WebKitWebDriver and gives tests a handle on
// it. run.mjs provides the X display (DISPLAY) and the build (TARNWICK_E2E_BUILD_DIR).
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { Builder, error as webdriverError } from 'selenium-webdriver';
import { report, scanTree, startProcessSampler } from './secrets.mjs';
import { runSql } from './store.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const execFileP = promisify(execFile);

export const E2E_DIR = resolve(here, '..');
export const REPO_DIR = resolve(E2E_DIR, '../..');
export const BUILD_DIR = resolve(process.env.TARNWICK_E2E_BUILD_DIR || process.env.BUILD_DIR || join(REPO_DIR, 'build'));
export const BINARY = join(BUILD_DIR, 'tarnwick');
export const ARTIFACTS_DIR = join(REPO_DIR, 'test-artifacts', 'e2e');

// Upper bound for waiting on something that should happen; reaching it fails
// the test instead of hanging it. Not a speed requirement.
export const WAIT_MS = Number(process.env.TARNWICK_E2E_WAIT_MS || 60000);

async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// Whether process `pid` itself holds the listening socket of 127.0.0.1:`port`.
// Several people run these tests on one machine: a port found free a moment
// ago may since belong to someone else's driver, which must never get our session.
function listensOn(pid, port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = new Set();
  for (const line of readText('/proc/net/tcp').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[1] === local && f[3] === '0A') inodes.add(`socket:[${f[9]}]`);
  }
  if (inodes.size === 0) return false;
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  return fds.some((fd) => {
    try {
      return inodes.has(readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      return false;
    }
  });
}

function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

function alive(pid) {
  if (!pid) return false;
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie is as good as gone.
  const stat = readText(`/proc/${pid}/stat`);
  return !/^\d+ \(.*\) Z /.test(stat);
}

/**
 * Whether a driver error only says that the page replaced an element while it
 * was being asked about: WebKitWebDriver answers so for a query that runs while
 * the page changes under it, and for an element found before the change.
 */
export function isStaleElement(e) {
  return e instanceof webdriverError.StaleElementReferenceError;
}

/**
 * Waits until `check()` answers something truthy (polled); returns it. Fails
 * after `timeoutMs`. A check that meets a replaced element (see isStaleElement)
 * has not seen the page settle yet and is asked again; any other error fails
 * the wait at once. Every wait of the suites goes through here.
 */
export async function waitFor(what, check, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    let stale = null;
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      if (!isStaleElement(e)) throw e;
      stale = e;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}${stale ? ` (the last check met a replaced element: ${stale.message})` : ''}`);
    }
    await sleep(50);
  }
}

async function killPid(pid) {
  if (!alive(pid)) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const end = Date.now() + 5000;
  while (alive(pid) && Date.now() < end) await sleep(50);
  if (alive(pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  }
}

/** Runs xdotool with the given arguments; returns its standard output. */
export async function xdotool(...args) {
  const { stdout } = await execFileP('xdotool', args.map(String), { env: process.env });
  return stdout;
}

/** X windows whose title matches the regular expression text `title` (ids as numbers). */
export async function findWindows(title) {
  for (let attempt = 0; ; attempt++) {
    try {
      const out = await xdotool('search', '--onlyvisible', '--name', title);
      return out.split('\n').filter(Boolean).map(Number);
    } catch (e) {
      // Exit status 1 and nothing said: no match. An X error means a window
      // went away during the search: look again.
      if (!/X Error/.test(e.stderr || '') || attempt >= 20) {
        if (e.code === 1 && !e.stderr) return [];
        throw e;
      }
      await sleep(50);
    }
  }
}

/** Waits until `count` visible windows match `title`; returns their ids. */
export async function waitForWindows(title, count = 1) {
  return waitFor(`${count} window(s) titled ${title}`, async () => {
    const ids = await findWindows(title);
    return ids.length >= count ? ids : null;
  });
}

/** Waits until no visible window matches `title`. */
export async function waitForNoWindow(title) {
  await waitFor(`no window titled ${title}`, async () => (await findWindows(title)).length === 0);
}

/** Focuses an X window and types keys into it natively (xdotool key names, e.g. "Escape", "alt+n"). */
export async function pressKeys(windowId, ...keys) {
  // Real key presses (XTEST) go to the focused window; there is no window
  // manager, so the harness gives the focus itself.
  await xdotool('windowfocus', windowId);
  await xdotool('key', '--clearmodifiers', ...keys);
}

/** Asks an X window to close, as the window manager does when the user clicks its close button. */
export async function requestClose(windowId) {
  await execFileP('python3', [join(here, 'xclose.py'), String(windowId)], { env: process.env });
}

/** Saves a picture of the whole X screen (dialogs included) into test-artifacts/e2e. */
export async function screenshotScreen(name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const file = join(ARTIFACTS_DIR, `${name}.png`);
  await execFileP('import', ['-window', 'root', file], { env: process.env });
  return file;
}

/**
 * Starts the demo services, WebKitWebDriver and, through a session, the
 * program in a fresh scratch folder (its own BSP_USER_DATA and working directory).
 *
 * options.env:        extra environment for the program
 * options.args:       program arguments
 * options.automation: false starts it without TARNWICK_AUTOMATION (the session is then expected to fail)
 */
export async function startApp(options = {}) {
  const app = new App(options);
  try {
    await app.start();
  } catch (e) {
    if (options.automation !== false) await app.stop();
    throw e;
  }
  return app;
}

export class App {
  /**
   * eulaAccepted: false starts without the stored agreement acceptance (the page then asks for it)
   * updateAvailable: true lets the update store offer a newer version (the page then shows the update dialog)
   */
  constructor({ env = {}, args = [], automation = true, name = 'app', eulaAccepted = true, updateAvailable = false } = {}) {
    this.root = mkdtempSync(join(tmpdir(), `tarnwick-e2e-${name}-`));
    this.userData = join(this.root, 'user-data');
    this.cwd = join(this.root, 'cwd');
    this.stubBin = join(this.root, 'bin');
    for (const d of [this.userData, this.cwd, this.stubBin]) mkdirSync(d, { recursive: true });
    this.stdoutFile = join(this.root, 'stdout.txt');
    this.stderrFile = join(this.root, 'stderr.txt');
    this.pidFile = join(this.root, 'program.pid');
    this.driverLogFile = join(this.root, 'driver.txt');
    this.extraEnv = env;
    this.args = args;
    this.automation = automation;
    this.driver = null;
    this.driverPid = 0;
    this.session = null;
    this.recordedEvents = new Set();
    this.demoPid = 0;
    this.demoUrl = '';
    this.eulaAccepted = eulaAccepted;
    this.updateAvailable = updateAvailable;
  }

  /** The program's database file (in BSP_USER_DATA). */
  get databaseFile() {
    return join(this.userData, 'tarnwick.db');
  }

  /** Posts a JSON body to the demo services' control path; answers the parsed reply. */
  async demoControl(path, body) {
    const r = await fetch(`${this.demoUrl}/_control/${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!r.ok) throw new Error(`demo control ${path}: ${r.status} ${await r.text()}`);
    return r.json();
  }

  /** The product catalogue as the demo services serve it to the program (main branch). */
  async catalogue() {
    const item = `${this.demoUrl}/QOR-Linux/QOR_Linux_Tarnwick/_apis/git/repositories/QOR_Linux_Tarnwick/items?path=/configuration.json&version=main&api-version=7.1-preview.1`;
    const r = await fetch(item);
    if (!r.ok) throw new Error(`catalogue: ${r.status} ${await r.text()}`);
    return r.json();
  }

  // The demo services on a free loopback port: every outside service the
  // program talks to points there, so nothing leaves this machine.
  async startDemoServices() {
    const server = join(REPO_DIR, 'tools', 'demo-services', 'server.py');
    if (!existsSync(server)) return;
    const portFile = join(this.root, 'demo.port');
    const demo = spawn('python3', [server, '--port', '0', '--port-file', portFile, '--pace', '0'], {
      stdio: ['ignore', 'ignore', 'ignore'],
    });
    this.demoPid = demo.pid;
    const port = await waitFor('the demo services', async () => readText(portFile).trim());
    this.demoUrl = `http://127.0.0.1:${port}`;
    // Most tests want the page at rest: no newer version on offer.
    if (!this.updateAvailable) await this.demoControl('update', { version: 'v1.0.13' });
  }

  // WebKitWebDriver on a free port. The port is only known to be free when
  // asked, so the driver that answers must be this one: a driver that could
  // not bind ends (it is then started again on another port), and a listener
  // on the port that is not our driver's is not taken for it.
  async startDriver() {
    const log = [];
    const keep = (chunk) => {
      log.push(chunk.toString());
      writeFileSync(this.driverLogFile, log.join(''));
    };
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
        env: this.environment(),
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let ended = false;
      driver.once('exit', () => (ended = true));
      driver.once('error', () => (ended = true));
      driver.stdout.on('data', keep);
      driver.stderr.on('data', keep);
      this.driverPid = driver.pid;
      const state = await waitFor('WebKitWebDriver to listen', async () => {
        if (ended || !alive(driver.pid)) return 'ended';
        if (!listensOn(driver.pid, port)) return null;
        try {
          return (await fetch(`http://127.0.0.1:${port}/status`)).ok ? 'listening' : null;
        } catch {
          return null;
        }
      });
      if (state === 'listening') {
        this.port = port;
        return;
      }
      if (attempt === 5) throw new Error(`WebKitWebDriver did not start:\n${log.join('')}`);
    }
  }

  /** Puts an executable stub on the program's PATH (e.g. xdg-open) that appends its arguments, one per line, to a file. */
  stubCommand(name) {
    const record = join(this.root, `${name}.calls`);
    const script = join(this.stubBin, name);
    writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> '${record}'\necho --- >> '${record}'\n`);
    chmodSync(script, 0o755);
    return record;
  }

  environment() {
    const env = {
      ...process.env,
      PATH: `${this.stubBin}:${process.env.PATH}`,
      BSP_USER_DATA: this.userData,
      BSP_DIR: BUILD_DIR,
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      TARNWICK_E2E_BINARY: BINARY,
      TARNWICK_E2E_CWD: this.cwd,
      TARNWICK_E2E_STDOUT: this.stdoutFile,
      TARNWICK_E2E_STDERR: this.stderrFile,
      TARNWICK_E2E_PIDFILE: this.pidFile,
      // Without demo services, an address where nothing answers.
      TARNWICK_DEVOPS_URL: this.demoUrl || 'http://127.0.0.1:9',
      TARNWICK_UPDATE_STORE_URL: this.demoUrl ? `${this.demoUrl}/update` : 'http://127.0.0.1:9/update',
      TARNWICK_ANALYTICS_URL: this.demoUrl || 'http://127.0.0.1:9',
      TARNWICK_DEMO_PACE: '0',
      ...this.extraEnv,
    };
    if (this.automation) env.TARNWICK_AUTOMATION = '1';
    else delete env.TARNWICK_AUTOMATION;
    return env;
  }

  async start() {
    if (!existsSync(BINARY)) throw new Error(`no program at ${BINARY}: run ./dev build first`);
    // Watches the command lines and environments of the program's processes for
    // the suites' secrets from the start to stop(), restarts included.
    this.secretsSampler = startProcessSampler(() => (existsSync(this.pidFile) ? this.pid : 0));
    await this.startDemoServices();
    // Most tests want the page at rest: the agreement accepted earlier.
    if (this.eulaAccepted) writeFileSync(join(this.userData, 'eula_acceptance.json'), '{"accepted": true}');
    await this.launch();
  }

  /** Ends the program and starts it again on the same user data and demo services. */
  async restart() {
    await this.endProgram();
    await this.launch();
  }

  async endProgram() {
    if (this.driver) {
      await Promise.race([this.driver.quit().catch(() => {}), sleep(5000)]);
      this.driver = null;
    }
    await killPid(this.pid);
    await killPid(this.driverPid);
  }

  async launch() {
    await this.startDriver();
    this.session = new Builder()
      .usingServer(`http://127.0.0.1:${this.port}`)
      .withCapabilities({
        browserName: 'tarnwick',
        'webkitgtk:browserOptions': { binary: join(here, 'launch.sh'), args: this.args },
      })
      .build();
    this.driver = await this.session;
    await this.waitForPage();
  }

  /**
   * The secrets scan of this run: what the process sampler saw, and every file the
   * program wrote (the scratch folder and the workspaces its records and its
   * working-directory memory name), less the test's own stubs and the driver's log.
   * Findings go to the run's report (TARNWICK_E2E_SECRETS_REPORT), which run.mjs checks.
   */
  async scanForSecrets() {
    const findings = this.secretsSampler ? this.secretsSampler.stop() : [];
    this.secretsSampler = null;
    const roots = new Set([this.root]);
    const scratch = join(tmpdir(), 'tarnwick-e2e-');
    const named = [readText(join(this.userData, 'working_directory.txt')).trim()];
    if (existsSync(this.databaseFile)) {
      try {
        const rows = await runSql(this.databaseFile, [['SELECT DISTINCT workspace FROM bsp_image', []]]);
        for (const [w] of rows) named.push(String(w ?? ''));
      } catch {
        /* no image table yet */
      }
    }
    // Only the suites' own scratch folders: a record may name any path.
    for (const w of named) if (w.startsWith(scratch) && !w.startsWith(this.root)) roots.add(w);
    for (const root of roots) findings.push(...scanTree(root, { skip: [this.stubBin, this.driverLogFile] }));
    report(process.env.TARNWICK_E2E_SECRETS_REPORT, this.root, findings);
    return findings;
  }

  /** The program's pid (read from the launcher's record). */
  get pid() {
    return Number(readText(this.pidFile).trim()) || 0;
  }

  isRunning() {
    return alive(this.pid);
  }

  async waitForExit() {
    await waitFor('the program to end', async () => this.pid && !alive(this.pid));
  }

  /**
   * Waits until the page has loaded, its bridge is in place and the application
   * has mounted: before that the window may show the prerendered first screen,
   * which looks the same but is inert. The start script marks "shown" once the
   * mounted page is live.
   */
  async waitForPage() {
    await waitFor('the page, its bridge and the mounted application', async () =>
      this.driver.executeScript(
        'return document.readyState === "complete" && !!window.tarnwick && performance.getEntriesByName("shown").length > 0',
      ),
    );
  }

  /** Calls an operation through the bridge; resolves to {ok, value} or {ok: false, error}. */
  async callSettled(name, ...args) {
    return this.driver.executeAsyncScript(
      `const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
       Promise.resolve()
         .then(() => window.tarnwick.App[name](...args))
         .then((value) => done({ ok: true, value: value === undefined ? null : value }),
               (error) => done({ ok: false, error: String(error), type: typeof error }));`,
      name,
      args,
    );
  }

  /** Calls an operation through the bridge; its value, or throws with the rejection text. */
  async call(name, ...args) {
    const r = await this.callSettled(name, ...args);
    if (!r.ok) throw new Error(`${name} rejected: ${r.error}`);
    return r.value;
  }

  /** Starts a call without waiting for it; `settled(handle)` reads its outcome later. */
  async callInBackground(name, ...args) {
    return this.driver.executeScript(
      `const [name, args] = arguments;
       window.__e2eCalls = window.__e2eCalls || [];
       const slot = { started: performance.now() };
       window.__e2eCalls.push(slot);
       window.tarnwick.App[name](...args).then(
         (value) => Object.assign(slot, { done: true, ok: true, value, ended: performance.now() }),
         (error) => Object.assign(slot, { done: true, ok: false, error: String(error), ended: performance.now() }));
       return window.__e2eCalls.length - 1;`,
      name,
      args,
    );
  }

  async settled(handle) {
    return waitFor(`call ${handle} to settle`, async () => {
      const slot = await this.driver.executeScript('return window.__e2eCalls[arguments[0]]', handle);
      return slot && slot.done ? slot : null;
    });
  }

  /** Sends a page event (EventsEmit) to the backend. */
  async emit(name, ...data) {
    await this.driver.executeScript('window.tarnwick.EventsEmit(arguments[0], ...arguments[1])', name, data);
  }

  /** Starts recording the payloads of a backend event; `events(name)` reads them. */
  async listen(name) {
    await this.driver.executeScript(
      `const name = arguments[0];
       window.__e2eEvents = window.__e2eEvents || {};
       if (!window.__e2eEvents[name]) {
         window.__e2eEvents[name] = [];
         window.tarnwick.EventsOn(name, (payload) => window.__e2eEvents[name].push(payload));
       }`,
      name,
    );
    this.recordedEvents.add(name);
  }

  async events(name) {
    return this.driver.executeScript('return (window.__e2eEvents || {})[arguments[0]] || []', name);
  }

  /** Waits until `count` payloads of an event (listened to before) arrived; returns them. */
  async waitForEvent(name, count = 1) {
    if (!this.recordedEvents.has(name)) await this.listen(name);
    return waitFor(`${count} ${name} event(s)`, async () => {
      const got = await this.events(name);
      return got.length >= count ? got : null;
    });
  }

  stdout() {
    return readText(this.stdoutFile);
  }

  stderr() {
    return readText(this.stderrFile);
  }

  /** What the page's console reported as security errors (the content security policy's refusals). */
  securityErrors() {
    return this.stderr().split('\n').filter((line) => line.includes('CONSOLE SECURITY'));
  }

  /** The application log (app.log in BSP_USER_DATA). */
  appLog() {
    return readText(join(this.userData, 'app.log'));
  }

  /** The close log (app.log in the program's working directory). */
  closeLog() {
    return readText(join(this.cwd, 'app.log'));
  }

  /** Waits until the program's standard error contains `text` (a string or a RegExp). */
  async waitForStderr(text) {
    const match = (s) => (text instanceof RegExp ? text.test(s) : s.includes(text));
    await waitFor(`standard error to show ${text}`, async () => match(this.stderr()));
    return this.stderr();
  }

  async waitForStdout(text) {
    const match = (s) => (text instanceof RegExp ? text.test(s) : s.includes(text));
    await waitFor(`standard output to show ${text}`, async () => match(this.stdout()));
    return this.stdout();
  }

  async waitForCloseLog(text) {
    await waitFor(`the close log to show ${text}`, async () => this.closeLog().includes(text));
    return this.closeLog();
  }

  /** The program's main window (X id). */
  async mainWindow() {
    const [id] = await waitForWindows('^Tarnwick( \\(develop\\))?$');
    return id;
  }

  /** Saves the web view's picture into test-artifacts/e2e/<name>.png. */
  async screenshot(name) {
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    const file = join(ARTIFACTS_DIR, `${name}.png`);
    // WebKit takes the picture after the next rendering update; a page at rest
    // has none, so ask for one.
    await this.driver.executeScript(`
      const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01;background:#000';
      document.documentElement.appendChild(dot);
      let n = 0;
      const tick = () => { dot.style.opacity = n++ % 2 ? '0.01' : '0.02'; if (n < 120) requestAnimationFrame(tick); else dot.remove(); };
      requestAnimationFrame(tick);`);
    writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), 'base64'));
    return file;
  }

  /** Ends the session, the program and the driver (each by pid); removes the scratch folder. */
  async stop({ keepFiles = false } = {}) {
    // Quitting closes the view; a program that already ended makes it fail.
    await this.endProgram();
    await killPid(this.demoPid);
    await this.scanForSecrets();
    if (!keepFiles && !process.env.TARNWICK_E2E_KEEP) rmSync(this.root, { recursive: true, force: true });
  }
}
