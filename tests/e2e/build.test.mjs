// The build page in the real window against the demo services' simulated
// scripts: the start sequence's dialogs (Docker found through a stand-in, the
// host check's warning, the access token), a build running live with its log
// filters to completion, Continue to the flash page, the terminal dialog opening
// a stand-in terminal, the question before building again and a cancel during a
// build. Pictures of the page and every dialog in both themes, and of the page
// in every language.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { App, WAIT_MS } from './lib/harness.mjs';
import { SUDO_PASSWORD, installSudoStub } from './lib/sudo.mjs';
import { LANGUAGES, catalogue, restartScreens, startScreens } from './lib/screens.mjs';

const en = catalogue('en-US');
const TOKEN = 'demo-token-0123456789';

describe('build page', () => {
  let app;
  let h;
  let workspace;
  let record;
  let terminalCalls;
  let folder;

  const job = async () => Number(await h.attr('[data-screen=build]', 'data-job'));
  const percent = async () => Number(await h.attr('[data-test=build-progress]', 'aria-valuenow'));
  const logLines = () => h.textsOf('[data-test=build-log] .log-line');
  // The labelled button that opens the whole log: in the window, wholly shown
  // (on top at its corners and centre), and over no part of the log box. "" when so.
  const wholeLogPlace = () =>
    h.driver.executeScript(`
      const b = document.querySelector('[data-test=build-log-whole]');
      if (!b || b.getClientRects().length === 0) return 'no button';
      const r = b.getBoundingClientRect();
      if (r.top < 0 || r.left < 0 || r.right > innerWidth || r.bottom > innerHeight) return 'outside the window';
      if (b.scrollWidth > b.clientWidth + 1) return 'its label is cut';
      const log = document.querySelector('[data-test=build-log]').getBoundingClientRect();
      if (r.left < log.right && log.left < r.right && r.top < log.bottom && log.top < r.bottom) return 'over the log';
      for (const [x, y] of [[r.left + 2, r.top + 2], [r.right - 2, r.bottom - 2], [(r.left + r.right) / 2, (r.top + r.bottom) / 2]]) {
        const top = document.elementFromPoint(x, y);
        if (!top || !b.contains(top)) return 'covered at ' + x + ',' + y;
      }
      return '';`);
  const runs = (script) =>
    (existsSync(record) ? readFileSync(record, 'utf8') : '')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .filter((r) => r.script === script);

  // From the Docker check to the token: the dialogs of a start, in order.
  async function throughStartDialogs(pictures = false) {
    await h.waitForSelector('[data-test=environment-check][data-docker="1"]');
    assert.equal(await h.textOf('[data-test=environment-title]'), en.dialog['docker-command-found']);
    if (pictures) await h.inBothThemes('build-environment-check', '.dialog-box');
    await h.css('[data-test=environment-build]').click();

    await h.waitForSelector('[data-test=host-result][data-result=warning]');
    assert.match(await h.textOf('[data-test=host-warning]'), /\[WARNING\] Free disk space/);
    assert.match(await h.textOf('[data-test=host-info]'), /\[INFO\] Host OS/);
    assert.equal(await h.textOf('[data-test=host-note]'), en.dialog['host-capability-evaluation-warn-notes']);
    if (pictures) await h.inBothThemes('build-host-result', '.dialog-box');
    await h.css('[data-test=host-continue]').click();

    await h.waitForSelector('[data-test=token-input] input');
    assert.equal(await h.css('[data-test=token-yes]').isEnabled(), false);
    // The field takes the focus by itself; Enter submits.
    await h.waitFor('the token field focused', () =>
      h.driver.executeScript("return document.activeElement === document.querySelector('[data-test=token-input] input')"),
    );
    if (pictures) {
      await h.inBothThemes('build-token', '.dialog-box');
      await h.css('[data-test=token-input] input').click();
    }
    await h.driver.actions().sendKeys(TOKEN, Key.ENTER).perform();
  }

  before(async () => {
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-workspace-'));
    const scratch = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-record-'));
    record = join(scratch, 'scripts.jsonl');
    app = new App({
      name: 'build',
      env: {
        // The host check warns; the scripts run at half the realistic pace, so a
        // build takes some seconds and its progress can be watched.
        TARNWICK_DEMO_FAIL: 'host_capability_detection:warn',
        TARNWICK_DEMO_PACE: '0.5',
        TARNWICK_DEMO_RECORD: record,
      },
    });
    installSudoStub(app);
    app.stubCommand('docker');
    terminalCalls = app.stubCommand('gnome-terminal');
    writeFileSync(join(app.userData, 'working_directory.txt'), workspace);
    h = await startScreens(app);
  });

  after(async () => {
    await app?.stop();
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  test('through Docker, the host warning and the token, the build runs live to completion; Continue opens the flash page', async () => {
    await h.enterSelection('build');
    await h.choose('system', 'Debian 12');
    await h.waitFor('four steps', async () => (await h.steps()).length === 4);
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=build]');
    folder = await h.textOf('[data-test=build-folder]');
    assert.ok(folder.startsWith(`${workspace}/Aster_AS7_AS7-EVK_Debian 12_`), folder);
    assert.ok(folder.endsWith('_build'), folder);
    await throughStartDialogs(true);

    let pictured = false;
    const seen = new Set();
    await h.waitFor(
      'the build to end',
      async () => {
        const state = await job();
        if (state === 1 && (await h.present('[data-test=build-progress]'))) {
          const p = await percent();
          seen.add(p);
          if (!pictured && p >= 20 && p <= 80) {
            pictured = true;
            await h.fitsTheWindow('the running build');
            await h.inBothThemes('build-running');
          }
        }
        return state === 3 || state === 2;
      },
      WAIT_MS * 3,
    );
    assert.equal(await job(), 3, (await logLines()).join('\n'));
    assert.ok([...seen].filter((p) => p > 0 && p < 100).length >= 3, `percents seen: ${[...seen]}`);
    assert.equal(await h.textOf('[data-test=build-status]'), en.build.status.completed);

    // The script got the token (as its digest in the record) and the password in its environment only.
    const [build] = runs('bsp_build.sh');
    assert.equal(build.token_md5, createHash('md5').update(TOKEN).digest('hex'));
    assert.equal(build.password, 'set');
    assert.ok(!JSON.stringify(build.args).includes(SUDO_PASSWORD));

    // Filters: the build's own lines, none of the terminal yet.
    await h.css('[data-test=log-filter-docker]').click();
    assert.deepEqual(await logLines(), []);
    await h.css('[data-test=log-filter-build]').click();
    assert.ok((await logLines()).some((l) => l.includes('[SUCCESS] BSP image build completed.')));
    await h.css('[data-test=log-filter-all]').click();
    await h.inBothThemes('build-completed');

    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=flash]');
    assert.equal(await h.textOf('[data-test=flash-folder]'), folder);
    assert.match(await h.textOf('[data-test=step-back]'), /TO STEP 03/);
    await h.inBothThemes('flash-page');
  });

  test('back on the build page the terminal dialog offers three modes and opens a terminal', async () => {
    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-screen=build]');
    await h.waitFor('the completed state', async () => (await job()) === 3);
    await h.css('[data-test=build-open-terminal]').click();
    await h.waitForSelector('[data-test=terminal-warning]');
    // No operation is chosen for the user: Execute waits for one.
    assert.equal(await h.css('[data-test=terminal-execute]').isEnabled(), false);
    await h.css('[data-test=terminal-mode]').click();
    await h.waitForSelector('.terminal-mode-popper .el-select-dropdown__item');
    assert.deepEqual(await h.textsOf('.terminal-mode-popper .el-select-dropdown__item'), [
      en.build.terminal.enter,
      en.build.terminal.delete_enter,
      en.build.terminal.delete,
    ]);
    await h.driver.actions().sendKeys(Key.ESCAPE).perform();
    await h.waitFor('the list to close', async () => !(await h.driver.executeScript(
      "const p = document.querySelector('.terminal-mode-popper'); return !!p && p.getClientRects().length > 0 && getComputedStyle(p).display !== 'none'",
    )));
    await h.waitForSelector('[data-test=terminal-warning]');
    // The list lies above the dialog: a real click reaches its option.
    await h.pickOption('[data-test=terminal-mode]', '.terminal-mode-popper', en.build.terminal.enter);
    await h.waitForSelector('[data-test=terminal-warning]');
    await h.inBothThemes('build-terminal', '.dialog-box');
    await h.css('[data-test=terminal-execute]').click();
    await h.waitFor('the terminal', async () => existsSync(terminalCalls));
    assert.ok(!readFileSync(terminalCalls, 'utf8').includes(SUDO_PASSWORD));
    await h.css('[data-test=log-filter-docker]').click();
    await h.waitFor('the terminal line', async () =>
      (await logLines()).some((l) => l.includes('[INFO] Opening terminal for Docker container entry')),
    );
    await h.css('[data-test=log-filter-all]').click();
  });

  test('the page reads at 1200 x 730 in every language', async () => {
    for (const code of LANGUAGES) {
      const texts = catalogue(code);
      await h.chooseLanguage(code, async () => (await h.textOf('[data-test=build-title]')) === texts.build['title-continue'].trim());
      await h.fitsTheWindow(`build page in ${code}`);
      assert.equal(await wholeLogPlace(), '', `the whole-log button in ${code}`);
      await h.picture(`build-completed-${code}`);
    }
    // The keyboard reaches it from the log menus, and its ring shows.
    await h.driver.executeScript("document.querySelector('[data-test=build-open-logs]').focus()");
    let reached = false;
    for (let i = 0; i < 4 && !reached; i++) {
      await h.driver.actions().sendKeys(Key.TAB).perform();
      reached = await h.driver.executeScript("return document.activeElement === document.querySelector('[data-test=build-log-whole]')");
    }
    assert.ok(reached, 'Tab reaches the whole-log button');
    for (const look of ['dark', 'light']) {
      await h.setTheme(look);
      await h.driver.executeScript("document.querySelector('[data-test=build-log-whole]').focus()");
      const ring = await h.driver.executeScript(
        "const b = document.querySelector('[data-test=build-log-whole]'); return b.matches(':focus-visible') && getComputedStyle(b).boxShadow !== 'none'",
      );
      assert.ok(ring, `the focused whole-log button shows its ring (${look})`);
      await h.picture(`build-log-tools-focus-${look}`, undefined, { keepFocus: true });
    }
    await h.setTheme('dark');
    await h.chooseLanguage('en-US', async () => (await h.textOf('[data-test=build-title]')) === en.build['title-continue'].trim());
  });

  test('building again asks first; a cancel during the build ends it as cancelled and offers Retry', async () => {
    // The simulated build now holds at 50 % until a signal ends it, so the
    // pictures of the question cannot outlast the build.
    app.extraEnv.TARNWICK_DEMO_FAIL = 'host_capability_detection:warn,bsp_build:hang';
    h = await restartScreens(app);
    await h.enterSelection('build');
    await h.choose('system', 'Debian 12');
    await h.waitFor('four steps', async () => (await h.steps()).length === 4);
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-test=override-text]');
    assert.equal(await h.textOf('[data-test=override-text]'), en.dialog['override-build'].trim());
    await h.inBothThemes('build-override', '.dialog-box');
    await h.css('[data-test=override-yes]').click();
    await throughStartDialogs();

    await h.waitFor('the build to hold', async () =>
      (await job()) === 1 && (await logLines()).some((l) => l.includes('hang mode')),
    );
    await h.css('[data-test=build-cancel]').click();
    await h.waitForSelector('[data-test=cancel-text]');
    assert.equal(await h.textOf('[data-test=cancel-text]'), en.dialog['cancel-build'].trim());
    await h.inBothThemes('build-cancel-question', '.dialog-box');
    await h.css('[data-test=cancel-yes]').click();
    await h.waitFor('the ended state', async () => (await job()) === 2);
    await h.atRest();
    // The user's cancel reads as such, in the status and the headline, not as a failure.
    assert.equal(await h.textOf('[data-test=build-status]'), en.build.status['user-cancelled']);
    assert.equal(await h.textOf('[data-test=build-title]'), en.build['title-cancelled']);
    assert.equal(await h.css('[data-test=step-continue]').isEnabled(), false);
    assert.ok(await h.present('[data-test=build-retry]'));
    await app.waitForStderr('CancelBuild by user: ' + folder.split('/').pop());
    assert.ok((await logLines()).some((l) => l.includes('Build BSP image cancelled by user')), (await logLines()).join('\n'));
    await h.inBothThemes('build-failed');
  });

  test('the password and the token reached no output, no log and no job log', async () => {
    const jobLog = readFileSync(join(folder, `${folder.split('/').pop()}.log`), 'utf8');
    assert.match(jobLog, /\[INFO\]/);
    for (const text of [app.stdout(), app.stderr(), app.appLog(), jobLog, readFileSync(record, 'utf8')]) {
      assert.equal(text.includes(SUDO_PASSWORD), false);
      assert.equal(text.includes(TOKEN), false);
    }
  });
});
