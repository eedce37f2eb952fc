// The desktop notice of a job's end in the real window, against a real
// notification daemon (dunst) on a session bus of the test's own: a build that
// ends while another window has the focus is told of, in the page's language,
// and clicking the notice brings the window up on the build page; a build that
// ends while the window is active sends nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startApp, waitFor, waitForWindows, xdotool } from './lib/harness.mjs';

const execFileP = promisify(execFile);

describe('desktop notice of a job end', () => {
  let bus;
  let dunst;
  let other;
  let address;
  let app;
  let workspace;

  const busEnv = () => ({ ...process.env, DBUS_SESSION_BUS_ADDRESS: address });
  const dunstctl = async (...args) => (await execFileP('dunstctl', args, { env: busEnv() })).stdout;
  const history = async () => {
    const doc = JSON.parse(await dunstctl('history'));
    return (doc.data?.[0] || []).map((n) => ({ summary: n.summary?.data, appname: n.appname?.data }));
  };
  const product = () => ({
    platform: 'Aster',
    chipSetName: 'AS7',
    boardName: 'AS7-EVK',
    systemVersion: 'Yocto 4.0 Kirkstone',
    distroVersion: 'V1.0.0',
    RAMSize: '2GB',
    storageType: 'eMMC',
    manifestXML: 'as7_evk_kirkstone_2g.xml',
    branchName: 'aster_as7_yocto',
    workspace,
    buildFolder: 'AS7-EVK_Yocto_V1.0.0_2GB_eMMC',
  });
  const build = () => app.call('BuildImage', 'E2E_BUILD_P', 'E2E_BUILD_L', 'pw', '', product());
  const activeWindow = async () => (await xdotool('getwindowfocus')).trim();

  before(async () => {
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-notice-'));
    bus = spawn('dbus-daemon', ['--session', '--print-address=1', '--nofork', '--nopidfile'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    address = await new Promise((resolve, reject) => {
      let text = '';
      bus.stdout.on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.split('\n')[0]);
      });
      bus.on('exit', () => reject(new Error('dbus-daemon ended')));
    });
    dunst = spawn('dunst', [], { env: busEnv(), stdio: 'ignore' });
    await waitFor('dunst on the bus', async () => {
      try {
        await dunstctl('is-paused');
        return true;
      } catch {
        return false;
      }
    });
    app = await startApp({ name: 'notice', env: { DBUS_SESSION_BUS_ADDRESS: address } });
  });

  after(async () => {
    await app?.stop();
    for (const child of [other, dunst, bus]) child?.kill('SIGTERM');
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  test('nothing while the window is active', async () => {
    const main = await app.mainWindow();
    await xdotool('windowfocus', '--sync', main);
    await waitFor('the window active', async () => (await activeWindow()) === String(main));
    assert.equal(await build(), true);
    // The notice goes out before the call returns: none now is none at all.
    assert.deepEqual(await history(), []);
  });

  test('a build that ends behind another window says so in the page language; clicking it shows the build page', async () => {
    const main = await app.mainWindow();
    other = spawn('xeyes', ['-name', 'e2e-other'], { env: process.env, stdio: 'ignore' });
    const [otherId] = await waitForWindows('^(xeyes|e2e-other)$');
    await xdotool('windowfocus', '--sync', otherId);
    await waitFor('another window active', async () => (await activeWindow()) === String(otherId));
    await app.emit('sendTranslationSetting', 'ja-JP');
    await app.waitForStderr('Received translation setting: ja-JP');
    await app.driver.executeScript("location.hash = '#/overview'");

    assert.equal(await build(), true);
    await waitFor('the notice shown', async () => Number(await dunstctl('count', 'displayed')) === 1);
    // The notice's default action, as a click on it runs it.
    await dunstctl('action', '0');
    await waitFor('the build page', async () =>
      (await app.driver.executeScript('return location.hash')) === '#/build' ? true : null,
    );
    await waitFor('the window active again', async () => (await activeWindow()) === String(main));

    await dunstctl('close-all');
    const shown = await waitFor('the notice in the history', async () => {
      const h = await history();
      return h.length ? h : null;
    });
    assert.deepEqual(shown, [{ summary: 'ビルド完了：AS7-EVK Yocto 4.0 Kirkstone V1.0.0', appname: 'Tarnwick' }]);
  });
});
