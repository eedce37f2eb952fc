// The flash page in the real window against the demo services' simulated flash
// and detection scripts. Removable disks come from stand-ins for lsblk and
// udevadm first on the program's PATH (the program reaches them through its
// children's PATH); the simulator writes the image into plain files that stand
// for the disks. Covered: a download flow choosing a disk from the live list,
// the confirmation naming it, the flash with progress and log to its result and
// Finish, the card the desktop had mounted shown with its mount point, named in
// the confirmation and unmounted before the write (the mount is real, in a
// mount namespace of the program's own, with a block-device tree for it over
// /sys/class/block; a stand-in for udisksctl unmounts it); a build flow
// through board detection and the storage type, flashing
// the image the build result names; a cancel during a flash, from its button
// and from Back. Pictures of the page and its dialogs in both themes, and of
// the finished page in every language.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { App, WAIT_MS, waitFor } from './lib/harness.mjs';
import { SUDO_PASSWORD, installSudoStub } from './lib/sudo.mjs';
import { LANGUAGES, catalogue, restartScreens, startScreens } from './lib/screens.mjs';

const en = catalogue('en-US');
const GiB = 1024 ** 3;

// What the stand-in lsblk lists (`-nrbo NAME,TYPE,RM,SIZE`): a fixed disk, a
// removable stick with a partition; the card reader is plugged in later.
const FIXED = 'vdz disk 0 274877906944';
const STICK = { name: 'sdx', vendor: 'Kestrel', model: 'DataStick', bytes: 31914983424 };
// The card in the reader was mounted by the desktop when it was plugged in.
const READER = { name: 'sdy', vendor: 'Orchard', model: 'CardReader', bytes: 63864569856, mount: '/media/user/ORCHARD' };
const lsblkLine = (d) => `${d.name} disk 1 ${d.bytes}`;
const label = (d) => `${d.vendor} ${d.model} (${Math.floor(d.bytes / GiB)}GB)`;
const mountedAt = (d) => en.dialog['rm-mounted-at'].replace('{points}', d.mount);
// A disk's entry in the list: its label and, beside it, where it is mounted.
const optionText = (d) => (d.mount ? `${label(d)}\n${mountedAt(d)}` : label(d));

describe('flash page', () => {
  let app;
  let h;
  let workspace;
  let scratch;
  let record;
  let disks;
  let diskList;
  let unmounts;

  const runs = (script) =>
    (existsSync(record) ? readFileSync(record, 'utf8') : '')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .filter((r) => r.script === script);
  const argOf = (run, flag) => run.args[run.args.indexOf(flag) + 1];
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
    } catch {
      return false;
    }
  };

  // The page's state, the bar and the log read in one script: the bar leaves the
  // page the moment the flash ends, so separate reads could straddle the change.
  const progress = () =>
    h.driver.executeScript(`
      const page = document.querySelector('[data-screen=flash]');
      const bar = document.querySelector('[data-test=flash-progress]');
      const lines = [...document.querySelectorAll('[data-test=flash-log] .log-line')].map((l) => l.innerText);
      return { state: page ? Number(page.dataset.state) : null,
               percent: bar ? Number(bar.getAttribute('aria-valuenow')) : null,
               log: lines.length + ':' + (lines[lines.length - 1] || '') };`);
  const state = async () => (await progress()).state;
  const logText = () => h.textOf('[data-test=flash-log]');

  // Watches a running flash until it ends; answers the percents and log states seen.
  async function followFlash() {
    const percents = new Set();
    const logs = new Set();
    await waitFor(
      'the flash to end',
      async () => {
        const now = await progress();
        if (now.state === 1 && now.percent !== null) {
          percents.add(now.percent);
          logs.add(now.log);
        }
        return now.state === 3 || now.state === 2;
      },
      WAIT_MS * 2,
    );
    return { percents: [...percents], logs: [...logs] };
  }

  // Whether the card is mounted as the program sees the machine.
  const cardMounted = () => readFileSync(`/proc/${app.pid}/mounts`, 'utf8').includes(` ${READER.mount} `);

  const diskOptions = () => h.textsOf('.disk-select-popper .el-select-dropdown__item');
  const chosenDisk = () => h.textOf('[data-test=disk-select] .el-select__placeholder');

  // Opens the disk list (unless it is open) and waits until it shows `expected`.
  async function openDiskList(expected) {
    if (!(await h.listShown('.disk-select-popper'))) await h.css('[data-test=disk-select]').click();
    await waitFor(`the disk list with ${expected}`, () => h.listAtRest('.disk-select-popper', expected));
  }

  async function chooseDisk(disk) {
    await h.pickOption('[data-test=disk-select]', '.disk-select-popper', optionText(disk));
    await waitFor('the disk chosen', async () => (await h.css('[data-test=removable-confirm]').isEnabled()) && (await chosenDisk()) === label(disk));
  }

  // From product selection of the download flow to its flash page (the image is
  // downloaded, or kept when it was downloaded before).
  async function downloadFlowToFlashPage() {
    await h.enterSelection('flash');
    await h.choose('platform', 'Birch');
    await waitFor('the Ubuntu system', async () => (await h.value('system')) === 'Ubuntu 22.04 Desktop');
    await h.css('[data-test=step-continue]').click();
    // The system's development-only note comes first where the page's language has one.
    await waitFor('the note or the download page', async () => (await h.present('[data-test=warning-confirm]')) || h.present('[data-screen=download]'));
    if (await h.present('[data-test=warning-confirm]')) {
      assert.match(await h.textOf('[data-test=warning-text]'), /development and evaluation only/);
      await h.css('[data-test=warning-confirm]').click();
    }
    await h.waitForSelector('[data-screen=download]');
    await waitFor('the download page to settle', async () =>
      (await h.present('[data-test=override-no]')) || Number(await h.attr('[data-screen=download]', 'data-job')) === 3,
    );
    if (await h.present('[data-test=override-no]')) await h.css('[data-test=override-no]').click();
    await waitFor('the download to complete', async () => Number(await h.attr('[data-screen=download]', 'data-job')) === 3);
    await h.atRest();
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=flash]');
    await h.atRest();
  }

  // Flash, a removable disk from the list, its confirmation: the flash starts.
  async function flashToDisk(disk) {
    await h.css('[data-test=flash-start]').click();
    await h.waitForSelector('[data-test=disk-select]');
    await chooseDisk(disk);
    await h.css('[data-test=removable-confirm]').click();
    await h.waitForSelector('[data-test=disk-confirm-yes]');
    await h.css('[data-test=disk-confirm-yes]').click();
    await waitFor('the flash to run', async () => (await state()) === 1);
  }

  before(async () => {
    workspace = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-workspace-'));
    scratch = mkdtempSync(join(tmpdir(), 'tarnwick-e2e-disks-'));
    record = join(scratch, 'scripts.jsonl');
    // Plain files that stand for /dev/sdx and /dev/sdy: the simulator writes the image there.
    disks = join(scratch, 'dev');
    mkdirSync(disks);
    for (const d of [STICK, READER]) writeFileSync(join(disks, d.name), '');

    // The program's own view of the machine: both disks' partitions in a
    // block-device tree, the card's file system mounted where a desktop puts it.
    const tree = join(scratch, 'sys');
    const setup = join(scratch, 'namespace.sh');
    writeFileSync(
      setup,
      `set -e
mount -t tmpfs tarnwick-e2e-block /sys/class/block
for d in ${STICK.name} ${READER.name}; do
  mkdir -p '${tree}'/$d/\${d}1
  : > '${tree}'/$d/\${d}1/partition
  ln -s '${tree}'/$d /sys/class/block/$d
  ln -s '${tree}'/$d/\${d}1 /sys/class/block/\${d}1
done
mount -t tmpfs tarnwick-e2e-media /media
mkdir -p '${READER.mount}'
mount -t tmpfs /dev/${READER.name}1 '${READER.mount}'
`,
    );

    app = new App({
      name: 'flash',
      env: {
        // A flash takes some seconds, so its progress can be watched.
        TARNWICK_DEMO_PACE: '0.5',
        TARNWICK_DEMO_RECORD: record,
        TARNWICK_DEMO_DISKS: disks,
        TARNWICK_E2E_NAMESPACE_SETUP: setup,
      },
    });
    installSudoStub(app);
    app.stubCommand('docker');

    // lsblk and udevadm as the program asks them; anything else is refused, so a
    // changed question shows as an empty list.
    diskList = join(scratch, 'lsblk.txt');
    writeFileSync(diskList, [FIXED, lsblkLine(STICK), `${STICK.name}1 part 1 31913934848`, ''].join('\n'));
    const udev = join(scratch, 'udev');
    mkdirSync(udev);
    for (const d of [STICK, READER]) {
      writeFileSync(join(udev, d.name), `DEVNAME=/dev/${d.name}\nDEVTYPE=disk\nID_BUS=usb\nID_VENDOR=${d.vendor}\nID_MODEL=${d.model}\n`);
    }
    const lsblk = join(app.stubBin, 'lsblk');
    writeFileSync(lsblk, `#!/bin/sh\n[ "$*" = "-nrbo NAME,TYPE,RM,SIZE" ] || { echo "lsblk: unexpected $*" >&2; exit 2; }\ncat '${diskList}'\n`);
    const udevadm = join(app.stubBin, 'udevadm');
    writeFileSync(
      udevadm,
      `#!/bin/sh
[ "$1" = info ] && [ "$2" = --query=property ] || { echo "udevadm: unexpected $*" >&2; exit 2; }
case "$3" in --name=/dev/*) ;; *) echo "udevadm: unexpected $3" >&2; exit 2;; esac
f='${udev}'/"\${3#--name=/dev/}"
[ -f "$f" ] || { echo "Unknown device" >&2; exit 4; }
cat "$f"
`,
    );
    chmodSync(lsblk, 0o755);
    chmodSync(udevadm, 0o755);
    // udisks as the program asks it, unmounting for real (in the namespace).
    unmounts = join(scratch, 'udisksctl.calls');
    const udisksctl = join(app.stubBin, 'udisksctl');
    writeFileSync(udisksctl, `#!/bin/sh\necho "$*" >> '${unmounts}'\n[ "$1 $2 $3" = "unmount --no-user-interaction -b" ] || exit 2\nexec umount "$4"\n`);
    chmodSync(udisksctl, 0o755);

    writeFileSync(join(app.userData, 'working_directory.txt'), workspace);
    h = await startScreens(app);
  });

  after(async () => {
    await app?.stop();
    for (const d of [workspace, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test('a download flow: the removable disk chosen from the live list and confirmed by model, size and path gets the image', async () => {
    await downloadFlowToFlashPage();
    const folder = await h.textOf('[data-test=flash-folder]');
    assert.ok(folder.startsWith(`${workspace}/Birch_BR2_BR2-Mini_Ubuntu 22.04 Desktop_`), folder);
    assert.match(await h.textOf('[data-test=step-back]'), /TO STEP 03/);
    assert.equal(await h.present('[data-test=step-finish]'), false);

    await h.css('[data-test=flash-start]').click();
    await h.waitForSelector('[data-test=disk-select]');
    assert.equal(await h.textOf('.dialog-box .dialog-title'), en.dialog['rm-type-selection']);
    assert.equal(await h.css('[data-test=removable-confirm]').isEnabled(), false);
    // Only the removable whole disk: neither the fixed disk nor the partition.
    await openDiskList(label(STICK));
    assert.deepEqual(await diskOptions(), [label(STICK)]);

    // A card reader plugged in while the dialog is open joins the list.
    appendFileSync(diskList, `${lsblkLine(READER)}\n`);
    await waitFor('the plugged-in disk', async () => (await diskOptions()).length === 2);
    assert.deepEqual(await diskOptions(), [label(STICK), optionText(READER)]);
    await h.picture('flash-removable-list-dark', '.disk-select-popper', { keepFocus: true });
    await chooseDisk(READER);
    await h.inBothThemes('flash-removable', '.dialog-box');

    // The confirmation names the disk; Cancel writes nothing and lists the disks again.
    await h.css('[data-test=removable-confirm]').click();
    await h.waitForSelector('[data-test=disk-confirm]');
    assert.equal(await h.textOf('[data-test=disk-confirm-model]'), `${READER.vendor} ${READER.model}`);
    assert.equal(await h.textOf('[data-test=disk-confirm-size]'), `${Math.floor(READER.bytes / GiB)} GB`);
    assert.equal(await h.textOf('[data-test=disk-confirm-device]'), `/dev/${READER.name}`);
    assert.equal(await h.textOf('[data-test=disk-confirm-unmount]'), en.dialog['rm-confirm-unmount'].replace('{points}', READER.mount));
    await h.inBothThemes('flash-disk-confirm', '.dialog-box');
    await h.css('[data-test=disk-confirm-no]').click();
    await h.waitForSelector('[data-test=disk-select]');
    assert.equal(await h.css('[data-test=removable-confirm]').isEnabled(), false);
    assert.deepEqual(runs('flash.sh'), []);
    assert.ok(cardMounted(), 'nothing is unmounted before the flash is confirmed');

    await chooseDisk(READER);
    await h.css('[data-test=removable-confirm]').click();
    await h.waitForSelector('[data-test=disk-confirm-yes]');
    await h.css('[data-test=disk-confirm-yes]').click();
    const seen = await followFlash();
    assert.equal(await state(), 3, await logText());
    assert.ok(seen.percents.filter((p) => p > 0 && p < 100).length >= 3, `percents seen: ${seen.percents}`);
    assert.ok(seen.logs.length >= 3, `log states seen: ${seen.logs.length}`);
    // The script prints a line after its result marker; its record comes just
    // after the line, and a call's answer comes after both.
    await waitFor('the last line', async () => /Remove the recovery jumper/.test(await logText()));
    await app.call('GetVersion');
    assert.equal(await h.textOf('[data-test=flash-status]'), en.flash.status.completed);
    // The log has followed its end: the last line is in view.
    await waitFor('the last line in view', () =>
      h.driver.executeScript(`
        const area = document.querySelector('[data-test=flash-log]').getBoundingClientRect();
        const last = [...document.querySelectorAll('[data-test=flash-log] .log-line')].pop().getBoundingClientRect();
        return last.top >= area.top && last.bottom <= area.bottom;`),
    );
    assert.equal(await h.textOf('[data-test=flash-result]'), en.flash.result.success);
    assert.ok(await h.present('[data-test=step-finish]'));
    const log = await logText();
    assert.match(log, /\[SUCCESS\] Flash completed\./);
    assert.match(log, new RegExp(`Wrote \\d+ bytes to /dev/${READER.name}`));
    // The card was unmounted through udisks before the script wrote to it.
    assert.match(log, new RegExp(`\\[INFO\\] Unmounted /dev/${READER.name}1 from ${READER.mount}`));
    assert.ok(log.indexOf('Unmounted') < log.indexOf('Flash on device started'), log);
    assert.equal(readFileSync(unmounts, 'utf8'), `unmount --no-user-interaction -b /dev/${READER.name}1\n`);
    assert.equal(cardMounted(), false);

    // The download flow flashes the unpacked image folder onto the chosen disk, and only that one.
    const [run] = runs('flash.sh');
    assert.equal(argOf(run, '-i'), folder);
    assert.equal(argOf(run, '-t'), folder);
    assert.equal(argOf(run, '-s'), `/dev/${READER.name}`);
    assert.equal(argOf(run, '-o'), 'download+flash');
    assert.equal(run.password, 'set');
    const parts = readdirSync(folder, { recursive: true })
      .filter((f) => /\.(img|ext4)$/.test(f))
      .map((f) => join(folder, f))
      .sort();
    assert.ok(parts.length >= 1, 'the image folder holds partition images');
    assert.deepEqual(readFileSync(join(disks, READER.name)), Buffer.concat(parts.map((p) => readFileSync(p))));
    assert.equal(readFileSync(join(disks, STICK.name)).length, 0);
    // The flash log file holds what the page showed.
    assert.match(readFileSync(join(folder, `${basename(folder)}_flash.log`), 'utf8'), /\[SUCCESS\] Flash completed\./);

    await h.fitsTheWindow('the completed flash');
    await h.inBothThemes('flash-page-completed');
  });

  test('the finished page reads at 1200 x 730 in every language', async () => {
    const title = () => h.textOf('.flash-page .title');
    for (const code of LANGUAGES) {
      const texts = catalogue(code);
      await h.chooseLanguage(code, async () => (await title()) === texts.flash.title.trim());
      assert.equal(await h.textOf('[data-test=flash-result]'), texts.flash.result.success.trim());
      await h.fitsTheWindow(`flash page in ${code}`);
      await h.picture(`flash-page-completed-${code}`);
    }
    await h.chooseLanguage('en-US', async () => (await title()) === en.flash.title.trim());
  });

  test('Finish ends the flow at the action choice', async () => {
    await h.css('[data-test=step-finish]').click();
    await h.waitForSelector('[data-screen=action]');
  });

  test('a build flow: the board found by detection, the storage type chosen, the image the build result names', async () => {
    await h.enterSelection('build');
    await waitFor('five steps', async () => (await h.steps()).length === 5);
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=modules]');
    await h.atRest();
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=build]');
    await h.waitForSelector('[data-test=environment-check][data-docker="1"]');
    await h.css('[data-test=environment-build]').click();
    const buildJob = async () => Number(await h.attr('[data-screen=build]', 'data-job'));
    await waitFor('the build to end', async () => [2, 3].includes(await buildJob()), WAIT_MS * 2);
    assert.equal(await buildJob(), 3, await h.textOf('[data-test=build-log]'));
    const folder = await h.textOf('[data-test=build-folder]');
    const result = JSON.parse(readFileSync(join(folder, `${basename(folder)}.json`), 'utf8'));
    assert.match(result.ImagePath, /\/output\/.+\.img$/);
    await h.atRest();
    await h.css('[data-test=step-continue]').click();
    await h.waitForSelector('[data-screen=flash]');
    assert.equal(await h.textOf('[data-test=flash-folder]'), folder);
    assert.match(await h.textOf('[data-test=step-back]'), /TO STEP 04/);

    // This product's host writes no removable disk: straight to the board. The
    // simulated board shows up on the second look.
    await h.css('[data-test=flash-start]').click();
    await h.waitForSelector('[data-test=board-state]');
    assert.equal(await h.present('[data-test=disk-select]'), false);
    assert.equal(await h.attr('[data-test=board-state]', 'data-detected'), '0');
    assert.equal(await h.css('[data-test=board-flash]').isEnabled(), false);
    await h.inBothThemes('flash-board-absent', '.dialog-box');
    await waitFor('the board', async () => (await h.attr('[data-test=board-state]', 'data-detected')) === '1');
    assert.equal(await h.textOf('[data-test=board-detected]'), en.dialog['target-hardware-detected']);
    await h.inBothThemes('flash-board-detected', '.dialog-box');
    const detections = runs('flash_device_detection.sh');
    assert.ok(detections.length >= 2, `detection runs: ${detections.length}`);
    assert.equal(argOf(detections[0], '-t'), folder);

    // A build flow asks for the storage type; the other one is taken.
    await h.css('[data-test=board-flash]').click();
    await h.waitForSelector('[data-test=storage-choices]');
    const choices = await h.driver.executeScript(
      "return [...document.querySelectorAll('[data-test=storage-choices] input')].map((i) => [i.value, i.checked])",
    );
    assert.ok(choices.length >= 2, JSON.stringify(choices));
    assert.equal(choices.filter(([, checked]) => checked).length, 1, JSON.stringify(choices));
    const other = choices.find(([, checked]) => !checked)[0];
    await h.inBothThemes('flash-storage', '.dialog-box');
    await h.css(`[data-test="storage-${other}"]`).click();
    await waitFor('the other storage type', () =>
      h.driver.executeScript('return document.querySelector(arguments[0]).checked', `[data-test=storage-choices] input[value="${other}"]`),
    );
    await h.css('[data-test=storage-yes]').click();
    await followFlash();
    assert.equal(await state(), 3, await logText());
    assert.match(await logText(), /Target: on-board .* storage/);

    const run = runs('flash.sh').at(-1);
    assert.equal(argOf(run, '-i'), result.ImagePath);
    assert.equal(argOf(run, '-t'), folder);
    assert.equal(argOf(run, '-s'), other);
    assert.equal(argOf(run, '-o'), 'build+flash');
    await h.css('[data-test=step-finish]').click();
    await h.waitForSelector('[data-screen=action]');
  });

  test('a cancel during a flash ends it as cancelled with the cancel line and offers Retry; Back during a flash cancels it too', async () => {
    // The simulated flash now stops at 40 % until a signal ends it.
    app.extraEnv.TARNWICK_DEMO_FAIL = 'flash:hang';
    h = await restartScreens(app);
    rmSync(record, { force: true });

    await downloadFlowToFlashPage();
    await flashToDisk(STICK);
    await waitFor('the flash to hold at 40 %', async () => (await progress()).percent === 40 && /hang mode/.test(await logText()));
    assert.equal(await h.textOf('[data-test=flash-status]'), en.flash.status.flashing);
    await h.fitsTheWindow('the running flash');
    await h.inBothThemes('flash-page-running');

    await h.css('[data-test=flash-cancel]').click();
    await h.waitForSelector('[data-test=cancel-text]');
    assert.equal(await h.textOf('[data-test=cancel-text]'), en.dialog['override-flash'].trim());
    assert.equal(await h.textOf('[data-test=cancel-note]'), en.dialog['override-flash-note'].trim());
    await h.inBothThemes('flash-cancel-question', '.dialog-box');
    await h.css('[data-test=cancel-yes]').click();
    await waitFor('the ended state', async () => (await state()) === 2);
    await h.atRest();
    // The user's cancel reads as such, not as "INSTALLATION FAILED".
    assert.equal(await h.textOf('[data-test=flash-status]'), en.flash.status.cancelled);
    assert.match(await h.textOf('[data-test=flash-result]'), new RegExp(en.flash.result.cancelled.replace('.', '\\.')));
    assert.doesNotMatch(await h.textOf('[data-test=flash-result]'), new RegExp(en.flash.result.failure.replace('.', '\\.')));
    assert.ok(await h.present('[data-test=flash-retry]'));
    assert.ok(await h.present('[data-test=step-finish]'));
    const log = await logText();
    assert.match(log, /\[INFO\] Flash cancelled by user/);
    assert.doesNotMatch(log, /\[SUCCESS\]/);
    const [first] = runs('flash.sh');
    await waitFor('the flash script to end', async () => !alive(first.pid));
    // The script's end after the cancel is information, and no line reads as an error.
    await waitFor('the script\'s end after the cancel', async () => /\[INFO\] Script ended after the cancel: /.test(await logText()));
    assert.deepEqual(await h.textsOf('[data-test=flash-log] .log-line.error'), []);
    await h.inBothThemes('flash-page-cancelled');

    // Retry starts over with the host check: the disks are listed again.
    await h.css('[data-test=flash-retry]').click();
    await h.waitForSelector('[data-test=disk-select]');
    await chooseDisk(STICK);
    await h.css('[data-test=removable-confirm]').click();
    await h.waitForSelector('[data-test=disk-confirm-yes]');
    await h.css('[data-test=disk-confirm-yes]').click();
    await waitFor('the second flash to hold', async () => runs('flash.sh').length === 2 && (await progress()).percent === 40);
    const [, second] = runs('flash.sh');

    await h.css('[data-test=step-back]').click();
    await h.waitForSelector('[data-test=cancel-yes]');
    await h.css('[data-test=cancel-yes]').click();
    await h.waitForSelector('[data-screen=download]');
    await waitFor('the second flash script to end', async () => !alive(second.pid));
    assert.equal(readFileSync(join(disks, STICK.name)).length, 0, 'a cancelled flash wrote nothing');
  });

  test('the password reached no output, no log and no script argument', async () => {
    const logs = readdirSync(workspace, { recursive: true })
      .filter((f) => f.endsWith('.log'))
      .map((f) => readFileSync(join(workspace, f), 'utf8'));
    assert.ok(logs.some((l) => l.includes('Flash cancelled by user')));
    for (const text of [app.stdout(), app.stderr(), app.appLog(), readFileSync(record, 'utf8'), ...logs]) {
      assert.equal(text.includes(SUDO_PASSWORD), false);
    }
  });
});
