// Closing the window: the question, its answers, the close log and the end of the program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pressKeys, requestClose, screenshotScreen, waitForNoWindow, waitForWindows, xdotool } from './lib/harness.mjs';
import { startApp } from './lib/harness.mjs';

describe('closing the window', () => {
  let app;
  before(async () => {
    app = await startApp({ name: 'lifecycle' });
  });
  after(async () => {
    await app?.stop();
  });

  test('the window has its title and size', async () => {
    const id = await app.mainWindow();
    const geometry = await xdotool('getwindowgeometry', id);
    assert.match(geometry, /Geometry: 1200x730/);
    assert.equal((await xdotool('getwindowname', id)).trim(), 'Tarnwick');
  });

  test('"No" keeps the window and logs the click and the answer', async () => {
    await requestClose(await app.mainWindow());
    const [dialog] = await waitForWindows('^Quit\\?$');
    await screenshotScreen('close-question');
    await pressKeys(dialog, 'alt+n');
    await waitForNoWindow('^Quit\\?$');
    const log = await app.waitForCloseLog('Dialog result: No');
    assert.match(log, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} ClickCLOSE\n\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} Dialog result: No\n$/);
    // Still running and answering.
    assert.ok(app.isRunning());
    assert.equal(await app.call('GetVersion'), 'v1.0.13');
  });

  test('the question follows the language; a refused datum keeps it', async () => {
    await app.emit('sendTranslationSetting', 'ko-KR');
    await app.waitForStderr('Received translation setting: ko-KR');
    await app.emit('sendTranslationSetting', 42);
    await app.waitForStderr('Error: Received data is not a string');
    await requestClose(await app.mainWindow());
    const [dialog] = await waitForWindows('^종료하시겠습니까 \\?$');
    await pressKeys(dialog, 'alt+n');
    await waitForNoWindow('^종료하시겠습니까 \\?$');
    await app.waitForCloseLog('Dialog result: No\n');
    assert.ok(app.isRunning());
  });

  test('"Yes" ends the program and the shutdown hook logs it, with work still running', async () => {
    await requestClose(await app.mainWindow());
    const [dialog] = await waitForWindows('^종료하시겠습니까 \\?$');
    // Calls keep running while the question is open, and outlive the window.
    await app.callInBackground('AutomationEmitEvents', 'LATE_', 4, 20000);
    for (let i = 0; i < 5; i++) await app.callInBackground('GetSystemInfo');
    await pressKeys(dialog, 'alt+y');
    await app.waitForExit();
    const lines = app.closeLog().trim().split('\n').map((l) => l.replace(/^\S+ \S+ /, ''));
    assert.deepEqual(lines.slice(-3), ['ClickCLOSE', 'Dialog result: Yes', 'Shutdown']);
    assert.match(app.stdout(), /Tarnwick started\./);
    assert.doesNotMatch(app.stderr(), /Segmentation|Aborted|CRITICAL|terminate called/);
  });
});
