// Native dialogs opened by operations, and calls running side by side.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { findWindows, pressKeys, screenshotScreen, startApp, waitFor, waitForNoWindow, waitForWindows } from './lib/harness.mjs';

const CHOOSER = '^Select Folder$';

async function waitForFewer(title, than) {
  return waitFor(`fewer than ${than} windows titled ${title}`, async () => {
    const n = (await findWindows(title)).length;
    return n < than ? { n } : null;
  }).then(({ n }) => n);
}

describe('dialogs', () => {
  let app;
  let workspace;
  before(async () => {
    app = await startApp({ name: 'dialogs' });
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-workspace-'));
  });
  after(async () => {
    await app?.stop();
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  test('the folder chooser is the real GTK one; cancelling gives ""', async () => {
    const call = await app.callInBackground('OpenWindowFolderDialog');
    const [chooser] = await waitForWindows(CHOOSER);
    await screenshotScreen('folder-chooser');
    await pressKeys(chooser, 'Escape');
    const outcome = await app.settled(call);
    assert.deepEqual({ ok: outcome.ok, value: outcome.value }, { ok: true, value: '' });
    await waitForNoWindow(CHOOSER);
    // The chosen folder would then be checked like this.
    assert.equal(await app.call('ValidateWorkingDirectory', workspace), true);
    assert.equal(await app.call('ValidateWorkingDirectory', '/proc/1/no-such-folder'), false);
  });

  test('twenty calls are in flight at once, each on its own thread', async () => {
    // Each call blocks its thread until its chooser is answered: twenty open
    // choosers mean twenty calls running side by side, and the page stays usable.
    const calls = [];
    for (let i = 0; i < 20; i++) calls.push(await app.callInBackground('OpenWindowFolderDialog'));
    const choosers = await waitForWindows(CHOOSER, 20);
    assert.equal(choosers.length, 20);
    assert.equal(await app.call('Greet', 'meanwhile'), "Hello meanwhile, It's show time!");
    // Answer them one at a time: whichever is on top takes the key.
    for (let open = choosers.length; open > 0; ) {
      const [id] = await findWindows(CHOOSER);
      await pressKeys(id, 'Escape').catch(() => {}); // it may have just gone
      open = await waitForFewer(CHOOSER, open);
    }
    const outcomes = [];
    for (const c of calls) {
      outcomes.push(
        await app.settled(c).catch(async (e) => {
          const all = await app.driver.executeScript('return window.__e2eCalls');
          throw new Error(`call ${c} did not settle: ${JSON.stringify(all)}; windows ${await findWindows('.')}\n${app.stderr()}`, {
            cause: e,
          });
        }),
      );
    }
    assert.deepEqual(
      outcomes.map((o) => [o.ok, o.value]),
      calls.map(() => [true, '']),
    );
    // All started before the first ended: the intervals overlap.
    const lastStart = Math.max(...outcomes.map((o) => o.started));
    const firstEnd = Math.min(...outcomes.map((o) => o.ended));
    assert.ok(lastStart < firstEnd, `starts up to ${lastStart}, first end ${firstEnd}`);
    assert.deepEqual(await findWindows(CHOOSER), []);
  });
});
