// The image dashboard in the real window, on the program's real store: records
// written into the SQLite file as the jobs write them, the password prompt, the
// gauges, paging, filters, search, sorting, the row actions, the page viewer with
// a page of the simulator, and notifications from a catalogue entry added while
// the program runs. Saves pictures of the dashboard and its dialogs in both themes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { App, waitFor } from './lib/harness.mjs';
import { countImages, imageRecord, insertImages, updateImage } from './lib/store.mjs';
import { dashboardPage, installDockerWithoutEngine } from './lib/dashboard.mjs';
import { SUDO_PASSWORD, installSudoStub } from './lib/sudo.mjs';

describe('image dashboard', () => {
  let app;
  let driver;
  let workspace;
  let browserCalls;
  let records;

  let css, all, script, shown, table, pageText, rowButton, choose, pickMenu, typeOver, closeToasts, atRest, checkContrast, giveFocusAway;

  before(async () => {
    app = new App({ name: 'dashboard' });
    installSudoStub(app);
    installDockerWithoutEngine(app);
    browserCalls = app.stubCommand('xdg-open');
    await app.start();
    driver = app.driver;
    ({ css, all, script, shown, table, pageText, rowButton, choose, pickMenu, typeOver, closeToasts, atRest, checkContrast, giveFocusAway } =
      dashboardPage(app));
    await driver.manage().window().setRect({ width: 1200, height: 730 });
    workspace = join(app.root, 'workspace');
    mkdirSync(workspace);
    // Wait for the store to exist (the program made it at start), then write
    // records as finished and failed jobs leave them.
    await waitFor('the shell', async () => shown('[data-test=foot-line]'));
    const r = (fields) => imageRecord({ workspace, demoUrl: app.demoUrl, ...fields });
    records = [
      r({ distro: 'V2.1.0', memory: '4GB', storage: 'eMMC' }),
      r({ distro: 'V2.1.0', memory: '8GB', storage: 'NVMe', result: 'Failure', progress: 37 }),
      r({ source: 'build', distro: 'V2.1.0', memory: '4GB', result: 'Failure', progress: 64 }),
      r({ source: 'build', platform: 'Birch', chipset: 'BR2', board: 'BR2-Mini', system: 'Ubuntu 22.04 Desktop', distro: 'V3.0.0', memory: '2GB', branch_name: 'birch_br2_ubuntu', manifest_xml: 'br2_mini_ubuntu_2g.xml', result: 'Success' }),
      r({ platform: 'Birch', chipset: 'BR2', board: 'BR2-Mini', system: 'Ubuntu 22.04 Desktop', distro: 'V3.0.0', memory: '1GB', storage: 'SD', result: 'Idle', sbom_url: '', release_url: '', enable: 0 }),
      r({ distro: 'V1.9.0', memory: '4GB', storage: 'USB', result: 'Processing', progress: 12 }),
      r({ source: 'build', platform: 'Rockchip', chipset: 'RK3588', board: 'RK-Board', system: 'Debian 12', distro: 'V1.0.0', memory: '16GB', result: 'Failure', progress: 5 }),
    ];
    // The real SBOM and release pages of a catalogue entry.
    const catalogue = await app.catalogue();
    const aster = catalogue.platform.find((p) => p.name === 'Aster');
    const debian = aster.chipset[0].product[0].osDistro.find((s) => s.name === 'Debian 12');
    const storage = debian.version.find((v) => v.image).image.ramSize[0].storage.find((s) => s.sbom);
    records[0].sbom_url = storage.sbom;
    records[0].release_url = storage.release;
    const ids = await insertImages(app.databaseFile, records);
    records.forEach((rec, i) => (rec.iid = ids[i]));
    for (const rec of records) {
      mkdirSync(join(workspace, rec.build_folder));
      writeFileSync(join(workspace, `${rec.build_folder}.check`), `${rec.build_folder}\n`);
    }
    // In through the shell's tool bar.
    await (await css('[data-test=tool-dashboard]')).click();
    await waitFor('the dashboard', async () => shown('[data-test=overview]'));
  });

  after(async () => {
    await app?.stop();
  });

  test('asks for the administrator password on mount; only a valid one closes the prompt', async () => {
    await waitFor('the password prompt', async () => shown('[data-test=admin-password-input] input'));
    await app.screenshot('dashboard-password-dark');
    await checkContrast('.dialog-box', 'password prompt, dark', 2);
    await (await css('[data-test=dialog-close]')).click();
    assert.equal(await shown('[data-test=admin-password-input] input'), true);
    const input = await css('[data-test=admin-password-input] input');
    await input.sendKeys('wrong-password', Key.ENTER);
    await waitFor('the invalid line', async () => shown('[data-test=admin-password-invalid]'));
    await typeOver(input, SUDO_PASSWORD);
    await (await css('[data-test=admin-password-confirm]')).click();
    await waitFor('the prompt to close', async () => (await all('[data-test=admin-password-input] input')).length === 0);
    await closeToasts();
    // The password is never written to the console, the log or standard output.
    for (const text of [app.stdout(), app.stderr(), app.appLog()]) assert.equal(text.includes(SUDO_PASSWORD), false);
  });

  test('shows the records with the gauges and the Docker card', async () => {
    await waitFor('the first page', async () => (await table()).length === 5);
    assert.equal(await pageText(), 'Page 1 / 2');
    const memory = await (await css('[data-test=usage-memory-bytes]')).getText();
    assert.match(memory, /^\d+\.\d (KB|MB|GB|TB) \/ \d+\.\d (MB|GB|TB)$/);
    await waitFor('the memory gauge', async () => Number(await (await css('[data-test=usage-memory] [role=meter]')).getAttribute('aria-valuenow')) > 0);
    // The dial draws its value with "%".
    const dial = await (await css('[data-test=usage-memory] [role=meter]')).getText();
    assert.match(dial, /\d+%/);
    const disks = await script(`return document.querySelector('[data-test=disk-select]').textContent.trim()`);
    assert.equal(disks, '/');
    // The client is there and its engine does not answer: the card says so, with
    // the client's own reason, and offers no installation.
    await waitFor('the stopped engine', async () => shown('[data-test=capability-stopped]'));
    assert.equal((await all('[data-test=capability-install]')).length, 0);
    assert.match(await (await css('[data-test=capability-stopped]')).getAttribute('title'), /^Cannot connect to the Docker daemon/);
    await atRest();
    await app.screenshot('dashboard-docker-stopped-dark');
    await checkContrast('[data-test=docker-card]', 'Docker card, engine stopped, dark', 3);
    // Without a client the install link leads to the guide, in the browser.
    writeFileSync(join(app.stubBin, 'docker'), "#!/bin/sh\necho 'docker: command not found' >&2\nexit 127\n");
    const install = await waitFor('the install link', async () => (await all('[data-test=capability-install]'))[0] ?? null);
    await install.click();
    await waitFor('the browser to be asked', async () => existsSync(browserCalls) && readFileSync(browserCalls, 'utf8').includes('---'));
    assert.equal(readFileSync(browserCalls, 'utf8'), 'https://docs.docker.com/engine/install/ubuntu/\n---\n');
    await atRest();
    await app.screenshot('dashboard-dark');
    await checkContrast('[data-test=overview]', 'dashboard, dark', 60);
  });

  test('a running job\'s progress moves on the next reloads, and its row turns to Success', async () => {
    const running = records[5];
    await (await css('[data-test=page-next]')).click();
    await waitFor('page 2', async () => (await pageText()) === 'Page 2 / 2');
    const row = async () => (await table()).find((r) => r.id === running.iid);
    await waitFor('the running row', async () => (await row())?.progress === '12%');
    assert.deepEqual((await row()).buttons, ['view', 'stop', 'cve', 'release', '(delete)']);
    await updateImage(app.databaseFile, running.unique_name, { progress: 47 });
    await waitFor('47 %', async () => (await row())?.progress === '47%');
    await updateImage(app.databaseFile, running.unique_name, { progress: 100, result: 'Success' });
    await waitFor('Success', async () => (await row())?.status === 'Success');
    assert.deepEqual((await row()).buttons, ['flash', 'cve', 'release', 'delete']);
    await updateImage(app.databaseFile, running.unique_name, { progress: 12, result: 'Processing' });
    await (await css('[data-test=page-prev]')).click();
    await waitFor('page 1', async () => (await pageText()) === 'Page 1 / 2');
  });

  test('filters, search, sorting and paging', async () => {
    await choose('page-size', 'Display: 3');
    await waitFor('3 rows', async () => (await table()).length === 3 && (await pageText()) === 'Page 1 / 3');
    await (await css('[data-test=page-next]')).click();
    await waitFor('page 2 of 3', async () => (await pageText()) === 'Page 2 / 3');
    await choose('image-source', 'Source: Build');
    // The page number stays: page 2 of the 3 builds at size 3 is empty.
    await waitFor('an empty page 2 of 1', async () => (await pageText()) === 'Page 2 / 1' && (await shown('[data-test=image-empty]')));
    assert.equal(await (await css('[data-test=image-empty]')).getText(), 'No matching items');
    assert.equal(await (await css('[data-test=page-next]')).isEnabled(), false);
    await (await css('[data-test=page-prev]')).click();
    await waitFor('the builds', async () => (await table()).length === 3);
    assert.deepEqual((await table()).map((r) => r.source), ['build', 'build', 'build']);
    await choose('image-status', 'Status: Failure');
    await waitFor('the failed builds', async () => (await table()).length === 2);
    assert.deepEqual((await table()).map((r) => r.status), ['Failure', 'Failure']);
    await choose('image-source', 'Source: All');
    await choose('image-status', 'Status: All');
    await choose('page-size', 'Display: 5');
    await waitFor('all again', async () => (await table()).length === 5 && (await pageText()) === 'Page 1 / 2');

    // Search: the five columns, 500 ms after the last keystroke.
    const keyword = await css('[data-test=image-keyword] input');
    await keyword.sendKeys('  br2-m');
    await waitFor('the Birch records', async () => {
      const rows = await table();
      return rows.length === 2 && rows.every((r) => r.board === 'BR2-Mini');
    });
    await typeOver(keyword, '');
    await waitFor('all again', async () => (await table()).length === 5);

    // Sorting by progress: up, down, none.
    const heading = () => css('[data-sort=progress]');
    const progressOrder = async () => (await table()).map((r) => Number(r.progress.replace('%', '')));
    await (await heading()).click();
    await waitFor('ascending', async () => (await (await heading()).getAttribute('data-arrow')) === 'up');
    await waitFor('ascending rows', async () => (await progressOrder()).join() === '5,12,37,64,100');
    await (await heading()).click();
    await waitFor('descending rows', async () => (await progressOrder()).join() === '100,100,100,64,37');
    assert.equal(await (await heading()).getAttribute('data-arrow'), 'down');
    await (await heading()).click();
    await waitFor('unsorted', async () => (await (await heading()).getAttribute('data-arrow')) === '');
    await waitFor('insertion order', async () => (await table()).map((r) => r.id).join() === records.slice(0, 5).map((r) => r.iid).join());
  });

  test('a row whose image is missing is dimmed and only Delete acts', async () => {
    const missing = records[4];
    const row = (await table()).find((r) => r.id === missing.iid);
    assert.equal(row.dimmed, true);
    assert.deepEqual(row.buttons, ['(flash)', '(cve)', '(release)', 'delete']);
    await (await rowButton(missing.iid, 'flash')).click().catch(() => {});
    assert.match(await driver.getCurrentUrl(), /#\/overview$/);
  });

  test('Stop asks, then cancels; Retry whose job is not available keeps the dashboard usable', async () => {
    await (await css('[data-test=page-next]')).click();
    await waitFor('page 2', async () => (await pageText()) === 'Page 2 / 2');
    const running = records[5];
    await (await rowButton(running.iid, 'stop')).click();
    await waitFor('the question', async () => shown('[data-test=confirm-question]'));
    assert.equal(await (await css('[data-test=confirm-question]')).getText(), 'Are you sure to cancel downloading?');
    await giveFocusAway();
    await app.screenshot('dashboard-confirm-dark');
    await checkContrast('.dialog-box', 'confirmation, dark', 4);
    await (await css('[data-test=confirm-cancel]')).click();
    await waitFor('the question to go', async () => (await all('[data-test=confirm-question]')).length === 0);
    await (await rowButton(running.iid, 'stop')).click();
    await waitFor('the question', async () => shown('[data-test=confirm-yes]'));
    await (await css('[data-test=confirm-yes]')).click();
    await waitFor('the question to go', async () => (await all('[data-test=confirm-question]')).length === 0);

    // A Rockchip build needs the access token first.
    const rockchip = records[6];
    await (await rowButton(rockchip.iid, 'retry')).click();
    await waitFor('the token dialog', async () => shown('[data-test=token-input] input'));
    assert.equal(await (await css('[data-test=token-yes]')).isEnabled(), false);
    await waitFor('the token input to have the focus', async () =>
      script(`return document.activeElement === document.querySelector('[data-test=token-input] input')`));
    await app.screenshot('dashboard-token-dark');
    await checkContrast('.dialog-box', 'token dialog, dark', 2);
    await (await css('[data-test=token-input] input')).sendKeys('  secret-token-e2e  ', Key.ENTER);
    await waitFor('the token dialog to close', async () => (await all('[data-test=token-input] input')).length === 0);
    // Whatever the build operation answers, the page stays and keeps polling.
    await waitFor('the table again', async () => (await table()).some((r) => r.id === rockchip.iid));
    for (const text of [app.stdout(), app.stderr(), app.appLog()]) assert.equal(text.includes('secret-token-e2e'), false);
    await (await css('[data-test=page-prev]')).click();
    await waitFor('page 1', async () => (await pageText()) === 'Page 1 / 2');
  });

  test('Delete asks, then removes the record, its folder and its marker', async () => {
    const doomed = records[2];
    const before = await countImages(app.databaseFile);
    await (await rowButton(doomed.iid, 'delete')).click();
    await waitFor('the question', async () => shown('[data-test=confirm-yes]'));
    assert.equal(await (await css('[data-test=confirm-question]')).getText(), 'Are you sure to delete this image?');
    await (await css('[data-test=confirm-yes]')).click();
    await waitFor('the row to go', async () => !(await table()).some((r) => r.id === doomed.iid));
    assert.equal(await countImages(app.databaseFile), before - 1);
    assert.equal(existsSync(join(workspace, doomed.build_folder)), false);
    assert.equal(existsSync(join(workspace, `${doomed.build_folder}.check`)), false);
  });

  test('Risk shows the simulator\'s SBOM page in the viewer; its frame cannot reach the bridge; BACK returns', async () => {
    await (await rowButton(records[0].iid, 'cve')).click();
    const frame = await waitFor('the viewer frame', async () => ((await all('[data-test=viewer-frame]'))[0] ?? null));
    const src = await frame.getAttribute('src');
    assert.equal(src.replace(/\?ts=\d+$/, ''), records[0].sbom_url);
    await driver.switchTo().frame(frame);
    try {
      await waitFor('the SBOM page', async () => /SBOM vulnerability report/.test(await (await css('h1')).getText().catch(() => '')));
      const seen = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const out = { bridge: typeof window.tarnwick };
        try { out.parent = typeof window.parent.tarnwick.App; } catch (e) { out.parent = 'blocked: ' + e.name; }
        try { window.top.location.hash = '#/action'; out.navigate = 'allowed'; } catch (e) { out.navigate = 'blocked: ' + e.name; }
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnwick;
        if (!handler) { out.handler = 'absent'; done(out); return; }
        Promise.resolve(handler.postMessage(JSON.stringify({ kind: 'call', name: 'GetVersion', args: [] })))
          .then((a) => { out.answer = JSON.parse(a); done(out); }, (e) => { out.answer = 'rejected: ' + e; done(out); });`);
      assert.equal(seen.bridge, 'undefined');
      assert.match(seen.parent, /^blocked/);
      assert.match(seen.navigate, /^blocked/);
      if (seen.handler !== 'absent' && typeof seen.answer === 'object') {
        assert.equal(seen.answer.ok, false);
        assert.equal(seen.answer.value, undefined);
      }
    } finally {
      await driver.switchTo().defaultContent();
    }
    assert.match(await driver.getCurrentUrl(), /#\/html-layout\?url=/);
    await app.screenshot('viewer');
    await (await css('[data-test=viewer-back]')).click();
    await waitFor('the dashboard again', async () => shown('[data-test=overview]'));
    assert.match(await driver.getCurrentUrl(), /#\/overview$/);
  });

  test('the theme menu switches the dashboard to light', async () => {
    await pickMenu('menu-theme', '.overview-menu [data-theme=light]');
    await waitFor('light', async () => (await (await css('[data-test=overview]')).getAttribute('class')).includes('light-mode'));
    assert.equal(JSON.parse(await script('return localStorage.getItem("BSP")')).theme, 'light');
    await waitFor('the first page', async () => (await table()).length === 5);
    await atRest();
    await app.screenshot('dashboard-light');
    await checkContrast('[data-test=overview]', 'dashboard, light', 60);
    await (await rowButton(records[0].iid, 'delete')).click();
    await waitFor('the question', async () => shown('[data-test=confirm-cancel]'));
    await giveFocusAway();
    await app.screenshot('dashboard-confirm-light');
    await checkContrast('.dialog-box', 'confirmation, light', 4);
    await (await css('[data-test=confirm-cancel]')).click();
    await waitFor('the question to go', async () => (await all('[data-test=confirm-question]')).length === 0);
  });

  test('the menus and the selectors work from the keyboard, built as they open', async () => {
    const keys = (...k) => driver.actions().sendKeys(...k).perform();
    const focused = () => script(`const e = document.activeElement;
      // Seen: a focus ring, or (a menu entry) a fill of its own over the menu's.
      const menu = e?.closest('.el-dropdown-menu');
      const seen = !!e && (e.matches(':focus-visible') || (!!menu && getComputedStyle(e).backgroundColor !== getComputedStyle(menu).backgroundColor));
      return e ? { text: e.textContent.trim(), theme: e.dataset.theme ?? null, seen,
        inMenu: !!e.closest('.overview-menu'), inSelect: !!e.closest('[data-test=image-status]') } : null`);
    const isLight = async () => (await (await css('[data-test=overview]')).getAttribute('class')).includes('light-mode');
    // Enter on the Theme button builds and opens its menu with the focus on an
    // entry; the arrows walk the entries and Enter chooses one.
    async function themeByKeyboard(wanted) {
      await script(`document.querySelector('[data-test=menu-theme]').focus()`);
      await keys(Key.ENTER);
      await waitFor('the focus in the theme menu', async () => (await focused())?.inMenu === true);
      for (let i = 0; i < 4 && (await focused()).theme !== wanted; i++) await keys(Key.ARROW_DOWN);
      assert.deepEqual(await focused(), { text: wanted, theme: wanted, seen: true, inMenu: true, inSelect: false });
      await keys(Key.ENTER);
      await waitFor(`the ${wanted} theme`, async () => (await isLight()) === (wanted === 'light'));
      await waitFor('the theme menu to be taken down', async () => (await all('.overview-menu')).length === 0);
    }
    assert.equal(await isLight(), true);
    await themeByKeyboard('dark');
    await themeByKeyboard('light');

    // The status selector: focused, its list opens with Enter, the arrows move
    // to an option and Enter chooses it; closed, the list is taken down again.
    async function statusByKeyboard(optionText) {
      await script(`document.querySelector('[data-test=image-status] input').focus()`);
      assert.deepEqual(await focused(), { text: '', theme: null, seen: true, inMenu: false, inSelect: true });
      await keys(Key.ENTER);
      await waitFor('the status list', async () => (await all('.image-status-options .el-select-dropdown__item')).length === 5);
      const hovered = () => script(`return document.querySelector('.image-status-options .el-select-dropdown__item.is-hovering')?.textContent.trim() ?? null`);
      for (let i = 0; i < 6 && (await hovered()) !== optionText; i++) await keys(Key.ARROW_DOWN);
      assert.equal(await hovered(), optionText);
      await keys(Key.ENTER);
      await waitFor('the status list to be taken down', async () => (await all('.image-status-options')).length === 0);
      await waitFor(`the selector to read ${optionText}`, async () => (await (await css('[data-test=image-status]')).getText()).includes(optionText));
    }
    await statusByKeyboard('Status: Failure');
    await waitFor('the failed records', async () => {
      const rows = await table();
      return rows.length > 0 && rows.every((r) => r.status === 'Failure');
    });
    await statusByKeyboard('Status: All');
    await waitFor('all records', async () => (await table()).length === 5);
    await giveFocusAway();
  });

  test('a catalogue entry added while the program runs becomes a notification that leads to product selection', async () => {
    // The first refresh at start records the whole catalogue as read.
    await waitFor('the first refresh', async () => (await app.call('GetTotalNotification')) > 0);
    const catalogue = await app.catalogue();
    const birch = catalogue.platform.find((p) => p.name === 'Birch');
    const mini = birch.chipset.find((c) => c.name === 'BR2').product.find((b) => b.name === 'BR2-Mini');
    const ubuntu = mini.osDistro.find((s) => s.name === 'Ubuntu 22.04 Desktop');
    const template = ubuntu.version.find((v) => v.image);
    // One memory size with one storage type each: one notification per release.
    const ram = { ...template.image.ramSize[0], storage: template.image.ramSize[0].storage.slice(0, 1) };
    for (const name of ['V9.9.0', 'V9.9.1']) ubuntu.version.push({ name, image: { ramSize: [ram] } });
    await app.demoControl('file', { repo: 'QOR_Linux_Tarnwick', branch: 'main', path: '/configuration.json', content: JSON.stringify(catalogue, null, 2) });
    // One refresh now instead of waiting for the minute to pass.
    assert.equal(await app.call('UpdateNotificationTask'), true);

    await (await css('[data-test=menu-notifications]')).click();
    await waitFor('two notifications', async () => (await all('[data-test=notification-item]')).length === 2);
    const badge = await css('[data-test=notification-badge]');
    assert.equal(await badge.getText(), '2');
    const first = await (await all('[data-test=notification-item]'))[0].getText();
    assert.match(first, /New BSP Image Available/);
    assert.match(first, /Birch - BR2 - BR2-Mini/);
    assert.match(first, /Ubuntu 22\.04 Desktop \/ V9\.9\.[01]/);
    assert.match(first, /Just now|1 minutes ago/);
    await giveFocusAway();
    await app.screenshot('notifications-light');
    await checkContrast('[data-test=notification-panel]', 'panel, light', 8);

    // Opened from the dashboard: straight to product selection with the board.
    const item = (await all('[data-test=notification-item]'))[0];
    const uniqueName = await item.getAttribute('data-unique-name');
    await item.click();
    await waitFor('product selection', async () => /#\/environment-product\?t=\d+$/.test(await driver.getCurrentUrl()));
    const product = await script(`return document.querySelector('#app').__vue_app__.config.globalProperties.$store.getters.productState`);
    assert.equal(product.platform, 'Birch');
    assert.equal(product.chipSetName, 'BR2');
    assert.equal(product.boardName, 'BR2-Mini');
    assert.equal(product.systemVersion, 'Ubuntu 22.04 Desktop');
    assert.match(product.distroVersion, /^V9\.9\.[01]$/);
    assert.equal(product.RAMSize, ram.name.toLowerCase());
    assert.equal(product.storageType, ram.storage[0].type.toLowerCase());
    await waitFor('one left', async () => JSON.parse(await app.call('GetUserNotificationList')).total === 1);
    assert.equal(JSON.parse(await app.call('GetUserNotificationList')).data.some((n) => n.unique_name === uniqueName), false);

    // On a job page (here the flash page: the build page would start a build) the shell's panel asks first.
    await script('location.hash = "#/flash"');
    await waitFor('the flash page', async () => /#\/flash$/.test(await driver.getCurrentUrl()));
    await waitFor('the shell badge', async () => (await all('[data-test=notification-badge]')).length === 1);
    await (await css('[data-test=tool-notifications]')).click();
    await waitFor('the shell panel', async () => (await all('[data-test=notification-item]')).length === 1);
    await (await css('[data-test=notification-item]')).click();
    await waitFor('the warning', async () => shown('[data-test=notification-warning-text]'));
    await giveFocusAway();
    await app.screenshot('notification-warning-light');
    await checkContrast('.dialog-box', 'warning, light', 3);
    await (await css('[data-test=notification-warning-yes]')).click();
    await waitFor('product selection', async () => /#\/environment-product\?t=\d+$/.test(await driver.getCurrentUrl()));
    await waitFor('none left', async () => JSON.parse(await app.call('GetUserNotificationList')).total === 0);
  });

  test('pictures in the dark theme: the panel with its empty state', async () => {
    await script(`localStorage.setItem('BSP', JSON.stringify({ ...JSON.parse(localStorage.getItem('BSP')), theme: 'dark' })); location.hash = '#/overview'; location.reload();`);
    await app.waitForPage();
    await waitFor('the dashboard', async () => shown('[data-test=overview]'));
    // A reload forgets the password: the prompt asks again, and gives its
    // input the focus a moment after it opens.
    await waitFor('the prompt to focus its input', async () =>
      script(`return !!document.activeElement?.matches('[data-test=admin-password-input] input')`));
    await (await css('[data-test=admin-password-input] input')).sendKeys(SUDO_PASSWORD, Key.ENTER);
    await waitFor('the prompt to close', async () => (await all('[data-test=admin-password-input] input')).length === 0);
    await closeToasts();
    await (await css('[data-test=menu-notifications]')).click();
    await waitFor('the empty panel', async () => shown('[data-test=notification-empty]'));
    await giveFocusAway();
    await app.screenshot('notifications-dark');
    await checkContrast('[data-test=notification-panel]', 'panel, dark', 2);
    await (await css('[data-test=notification-close]')).click();
    await waitFor('the panel to close', async () => (await all('[data-test=notification-panel]')).length === 0);
    await pickMenu('menu-language', '.overview-menu [data-locale=ja-JP]');
    await waitFor('Japanese', async () => (await pageText()).startsWith('ページ'));
    await atRest();
    // Rows can be told apart in Japanese too: the release is not cut off, and the
    // status badges and row buttons stand on one line each.
    const rows = await script(`return [...document.querySelectorAll('[data-test=image-row]')].map((row) => {
      const version = row.querySelector('.version');
      const oneLine = (e) => e.getClientRects().length === 1 && e.getBoundingClientRect().height < parseFloat(getComputedStyle(e).fontSize) * 1.9 + 10;
      return {
        cut: version.scrollWidth > version.clientWidth + 1,
        status: row.querySelector('[data-test=image-status-word]').textContent.trim(),
        wrapped: [...row.querySelectorAll('.row-button, [data-test=image-status-word]')].filter((e) => !oneLine(e)).map((e) => e.textContent.trim()),
      };
    })`);
    assert.ok(rows.length > 0);
    for (const row of rows) {
      assert.equal(row.cut, false, JSON.stringify(row));
      assert.deepEqual(row.wrapped, [], JSON.stringify(row));
      assert.ok(!/^(Success|Failure|Processing|Idle)$/.test(row.status), JSON.stringify(row));
    }
    await app.screenshot('dashboard-ja-dark');
    await checkContrast('[data-test=overview]', 'dashboard, Japanese, dark', 60);
  });
});
