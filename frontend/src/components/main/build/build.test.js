import { describe, expect, it, vi } from 'vitest'
import Build from './index.vue'
import { cleanEachTest, settle, waitUntil } from '../../../test/helpers'
import { asterProduct, called, mountStep } from '../../../test/steps'
import { texts } from '../../../test/texts'

const en = texts('en-US')

cleanEachTest()

const FOLDER = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_build'
const PROGRESS = `BUILD_STREAM_${FOLDER}`
const LOG = `BUILD_LOG_STREAM_${FOLDER}`
const TERMINAL = `EXECUTE_DOCKER_LOG_STREAM_${FOLDER}`
const DOCKER = 'DOCKER_DETECTION_STREAM_CHANNEL'
const PRODUCT = asterProduct({ storageType: 'emmc' })
const host = (result, info = 'CPU: 8 cores', warning = 'RAM: 8 GB (16 GB advised)', error = '') =>
  JSON.stringify({ result, info, warning, error })

async function open({ from = 'environment-product', password = 'pw', action = 'build', product = {}, ops = {} } = {}) {
  const builds = []
  const opened = await mountStep(Build, {
    route: 'build',
    routes: ['action', 'environment-product', 'modules', 'build', 'flash', 'overview'],
    ops: {
      ValidateImageExisted: () => false,
      DockerDetection: () => true,
      CancelDockerDetection: () => null,
      BuildDetection: () => host(0),
      BuildImage: () => new Promise((resolve, reject) => builds.push({ resolve, reject })),
      CancelBuild: () => null,
      ExecuteOpenDockerCommand: () => null,
      ReadLogFile: () => '[t] earlier 1\n[t] earlier 2\n',
      GetBspImage: () => JSON.stringify({ result: 'Processing', progress: 42 }),
      DownloadLogFile: () => null,
      OpenLogFile: () => null,
      ...ops,
    },
    commits: [
      ['SET_PRODUCT', { ...PRODUCT, ...product }],
      ['SET_ADMIN_PASSWORD', password],
      ['SET_LAST_ROUTE', { name: from }],
      ['SET_ACTION', action],
    ],
  })
  return { ...opened, builds }
}

const $ = (sel) => document.querySelector(sel)
const click = async (sel) => {
  $(sel).click()
  await settle()
}
const status = (wrapper) => wrapper.get('[data-test=build-status]').text()
const job = (wrapper) => wrapper.get('[data-screen=build]').attributes('data-job')

// Through the Docker check with Docker found.
async function passDocker(rt) {
  rt.deliver(DOCKER, 'docker installed')
  await settle()
  await click('[data-test=environment-build]')
  await settle()
}

describe('build page: start sequence', () => {
  it('checks Docker, then the host, then builds with the names from the record', async () => {
    const { rt, store, wrapper } = await open()
    expect(wrapper.emitted('action')).toEqual([['build']])
    expect(called(rt, 'ValidateImageExisted')).toEqual([['/ws', `${FOLDER}.check`]])
    expect(called(rt, 'DockerDetection')).toEqual([[DOCKER, 'pw']])
    // Until the outcome arrives the dialog shows "not found" and Build is off.
    expect($('[data-test=environment-title]').textContent).toBe(en.dialog['docker-command-not-found'])
    expect($('[data-test=environment-build]').disabled).toBe(true)
    await passDocker(rt)
    expect(called(rt, 'BuildDetection')).toEqual([[LOG, { ...PRODUCT, buildFolder: FOLDER }]])
    const [args] = called(rt, 'BuildImage')
    expect(args.slice(0, 4)).toEqual([PROGRESS, LOG, 'pw', ''])
    expect(store.getters.productState.buildFolder).toBe(FOLDER)
    expect(job(wrapper)).toBe('1')
    expect(wrapper.get('[data-test=build-title]').text()).toBe(en.build['title-running'])
  })

  it.each([
    ['docker not found', 'dialog.docker-command-not-found'],
    ['command error', 'dialog.command-error'],
    ['docker not running: Cannot connect to the Docker daemon at unix:///var/run/docker.sock.', 'dialog.docker-not-running'],
  ])('Docker outcome %j keeps Build off', async (payload, key) => {
    const { rt } = await open()
    rt.deliver(DOCKER, payload)
    await settle()
    expect($('[data-test=environment-title]').textContent).toBe(en.dialog[key.split('.')[1]])
    expect($('[data-test=environment-build]').disabled).toBe(true)
    // A stopped engine is named with the client's own reason.
    const reason = $('[data-test=environment-reason]')?.textContent ?? ''
    expect(reason).toBe(payload.startsWith('docker not running') ? 'Cannot connect to the Docker daemon at unix:///var/run/docker.sock.' : '')
  })

  it('an engine that starts while the check waits lets the build go on', async () => {
    const { rt } = await open()
    rt.deliver(DOCKER, 'docker not running: Cannot connect to the Docker daemon.')
    await settle()
    rt.deliver(DOCKER, 'docker installed')
    await settle()
    expect($('[data-test=environment-title]').textContent).toBe(en.dialog['docker-command-found'])
    expect($('[data-test=environment-reason]')).toBeNull()
  })

  it.each([
    ['docker not found', 'pw'],
    ['command error', ''],
  ])('cancelling the environment check after %j: User cancelled, password kept unless the command failed', async (payload, left) => {
    const { rt, store, wrapper } = await open()
    rt.deliver(DOCKER, payload)
    await settle()
    await click('[data-test=environment-cancel]')
    expect(called(rt, 'CancelDockerDetection')).toHaveLength(1)
    expect(status(wrapper)).toBe(en.build.status['user-cancelled'])
    expect(job(wrapper)).toBe('2')
    expect(store.getters.adminPasswordState).toBe(left)
    expect(wrapper.find('[data-test=build-retry]').exists()).toBe(true)
  })

  it('a host warning shows the three texts; Continue asks for the token, Yes builds with it trimmed', async () => {
    const { rt } = await open({
      product: { tokenRequired: true },
      ops: { BuildDetection: () => host(1, 'info text', 'warning text', 'error text') },
    })
    await passDocker(rt)
    expect($('[data-test=host-info]').textContent).toBe('info text')
    expect($('[data-test=host-warning]').textContent).toBe('warning text')
    expect($('[data-test=host-error]').textContent).toBe('error text')
    expect($('[data-test=host-note]').textContent.trim()).toBe(en.dialog['host-capability-evaluation-warn-notes'])
    await click('[data-test=host-continue]')
    expect($('[data-test=token-yes]').disabled).toBe(true)
    const input = $('[data-test=token-input] input')
    input.value = '  tok3n  '
    input.dispatchEvent(new Event('input'))
    await settle()
    await click('[data-test=token-yes]')
    expect(called(rt, 'BuildImage').map((a) => a[3])).toEqual(['tok3n'])
  })

  it.each([
    ['2', 2],
    ['3, taken as 2', 3],
    ['-1, taken as 2', -1],
  ])('a host result of %s offers only Confirm, which ends in Host insufficient', async (_, result) => {
    const { rt, wrapper } = await open({ ops: { BuildDetection: () => host(result) } })
    await passDocker(rt)
    expect($('[data-test=host-continue]')).toBeNull()
    expect($('[data-test=host-note]').textContent.trim()).toBe(en.dialog['host-capability-evaluation-error-notes'])
    await click('[data-test=host-confirm]')
    expect(status(wrapper)).toBe(en.build.status['host-insufficient'])
    expect(called(rt, 'BuildImage')).toEqual([])
  })

  it.each([
    ['the host dialog\'s Cancel', { ops: { BuildDetection: () => host(1) } }, '[data-test=host-cancel]'],
    ['the host dialog\'s close mark', { ops: { BuildDetection: () => host(1) } }, '[data-test=dialog-close]'],
    ['the token dialog\'s Cancel', { product: { tokenRequired: true } }, '[data-test=token-cancel]'],
  ])('%s ends in User cancelled', async (_, options, sel) => {
    const { rt, wrapper } = await open(options)
    await passDocker(rt)
    await click(sel)
    expect(status(wrapper)).toBe(en.build.status['user-cancelled'])
    expect(called(rt, 'BuildImage')).toEqual([])
  })

  it('a rejected host check ends the start', async () => {
    const { rt, wrapper } = await open({ ops: { BuildDetection: () => Promise.reject('scripts unavailable') } })
    await passDocker(rt)
    expect(job(wrapper)).toBe('2')
    expect(called(rt, 'BuildImage')).toEqual([])
  })

  it('without a password asks for it; Cancel marks the job User cancelled', async () => {
    const { rt, wrapper } = await open({ password: '' })
    expect($('[data-test=admin-password-input] input').placeholder).toBe(en.dialog['admin-password'])
    await click('[data-test=admin-password-cancel]')
    expect(called(rt, 'DockerDetection')).toEqual([])
    expect(status(wrapper)).toBe(en.build.status['user-cancelled'])
  })

  it('the password typed into the prompt reaches the Docker check and the build', async () => {
    const { rt } = await open({ password: '' })
    const input = $('[data-test=admin-password-input] input')
    input.value = ' s3cret '
    input.dispatchEvent(new Event('input'))
    await settle()
    await click('[data-test=admin-password-confirm]')
    expect(called(rt, 'DockerDetection')).toEqual([[DOCKER, 's3cret']])
    await passDocker(rt)
    expect(called(rt, 'BuildImage')[0][2]).toBe('s3cret')
  })

  it('an earlier build asks first, with the stale note for LATEST; Cancel shows it completed', async () => {
    const { rt, wrapper } = await open({ product: { distroVersion: 'LATEST' }, ops: { ValidateImageExisted: () => true } })
    expect($('[data-test=override-highlight]').textContent).toBe(en.dialog['override-build-note-outdated'])
    await click('[data-test=override-no]')
    expect(called(rt, 'DockerDetection')).toEqual([])
    expect(status(wrapper)).toBe(en.build.status.completed)
    expect(wrapper.get('[data-test=build-title]').text()).toBe(en.build['title-continue'])
    expect(wrapper.get('[data-test=build-log]').text()).toContain('[t] earlier 2')
  })

  it('a release other than LATEST has no stale note; Yes starts a build', async () => {
    const { rt } = await open({ ops: { ValidateImageExisted: () => true } })
    expect($('[data-test=override-highlight]')).toBeNull()
    await click('[data-test=override-yes]')
    expect(called(rt, 'DockerDetection')).toHaveLength(1)
  })

  it('coming from module selection builds at once, even over an earlier build', async () => {
    const { rt } = await open({ from: 'modules', action: 'custom-build', ops: { ValidateImageExisted: () => true } })
    expect(called(rt, 'ValidateImageExisted')).toEqual([])
    expect(called(rt, 'DockerDetection')).toHaveLength(1)
  })

  it('from the dashboard shows the record and its log and starts nothing', async () => {
    const { rt, wrapper } = await open({ from: 'overview' })
    expect(called(rt, 'GetBspImage')).toEqual([[FOLDER]])
    expect(called(rt, 'DockerDetection')).toEqual([])
    expect(job(wrapper)).toBe('1')
    expect(wrapper.get('[data-test=build-progress]').attributes('aria-valuenow')).toBe('42')
    expect(wrapper.get('[data-test=build-log]').text()).toContain('[t] earlier 1')
  })
})

describe('build page: running', () => {
  async function running(options) {
    const opened = await open(options)
    await passDocker(opened.rt)
    return opened
  }

  it('follows progress to completion and continues to the flash page', async () => {
    const { rt, router, store, wrapper } = await running()
    rt.deliver(PROGRESS, JSON.stringify({ percent: 10.7, status: 'Processing' }))
    await settle()
    expect(status(wrapper)).toBe(en.build.status.processing)
    expect(wrapper.get('[data-test=build-progress]').attributes('aria-valuenow')).toBe('10')
    rt.deliver(PROGRESS, JSON.stringify({ percent: 55, status: 'Building...' }))
    await settle()
    expect(status(wrapper)).toBe(en.build.status.building)
    expect(wrapper.get('[data-test=step-continue]').attributes('disabled')).toBeDefined()
    rt.deliver(PROGRESS, JSON.stringify({ percent: 100, status: 'Build Image Completed' }))
    await settle()
    expect(status(wrapper)).toBe(en.build.status.completed)
    store.commit('SET_PRODUCT', { ...store.getters.productState, buildFolder: 'changed elsewhere' })
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'flash')
    expect(store.getters.productState.buildFolder).toBe(FOLDER)
  })

  it('a failed build names the first error line of its log first, reads as failed, and opens the whole log in one click', async () => {
    const log = [
      '[2025-05-01 10:00:00] [INFO] Start building',
      '[2025-05-01 10:00:01] WARNING: do_fetch: mirror slow',
      '[2025-05-01 10:20:00] ERROR: linux-imx-6.1-r0 do_compile: oe_runmake failed',
      '[2025-05-01 10:20:01] [ERROR] Build failed in stage: bitbake',
      '',
    ].join('\n')
    const { rt, builds, wrapper } = await running({ ops: { ReadLogFile: () => log, OpenLogFile: () => null } })
    builds[0].reject('Error during command execution: exit status 1')
    await waitUntil(() => $('[data-test=build-error-cause]'))
    expect($('[data-test=build-error-cause]').textContent).toBe('ERROR: linux-imx-6.1-r0 do_compile: oe_runmake failed')
    expect($('[data-test=build-error-text]').textContent).toBe('Error during command execution: exit status 1')
    expect(called(rt, 'ReadLogFile').at(-1)).toEqual([`/ws/${FOLDER}`, `${FOLDER}.log`])
    expect(wrapper.get('[data-test=build-title]').text()).toBe(en.build['title-failed'])
    await click('[data-test=build-error-log]')
    expect(called(rt, 'OpenLogFile')).toEqual([[`/ws/${FOLDER}`, `${FOLDER}.log`]])
  })

  it('a rejected build shows its text in the error dialog', async () => {
    const { builds, wrapper } = await running()
    builds[0].reject('container failed to start')
    await settle()
    expect(status(wrapper)).toBe(en.build.status.failed)
    expect($('[data-test=build-error-text]').textContent).toBe('container failed to start')
    await click('[data-test=build-error-yes]')
    expect($('[data-test=build-error-text]')).toBeNull()
  })

  it('Cancel asks, cancels, ignores progress until the build settles, then reads as cancelled, not failed', async () => {
    const { rt, builds, wrapper } = await running()
    await wrapper.get('[data-test=build-cancel]').trigger('click')
    await settle()
    expect($('[data-test=cancel-text]').textContent).toBe(en.dialog['cancel-build'])
    await click('[data-test=cancel-yes]')
    expect(called(rt, 'CancelBuild')).toEqual([[FOLDER]])
    rt.deliver(PROGRESS, JSON.stringify({ percent: 100, status: 'Build Image Completed' }))
    await settle()
    expect(job(wrapper)).toBe('1')
    const overlayTexts = () => [...document.querySelectorAll('.el-loading-mask')].filter((m) => m.style.display !== 'none').map((m) => m.textContent.trim())
    expect(overlayTexts()).toContain(en.page['cancel-build-loading'])
    // The script's own lines after the cancel still reach the log.
    rt.deliver(LOG, '[2025-05-01 10:00:00] [INFO] Stopping the container after the interrupt\n')
    builds[0].resolve(true)
    await settle()
    expect(status(wrapper)).toBe(en.build.status['user-cancelled'])
    expect(wrapper.get('[data-test=build-title]').text()).toBe(en.build['title-cancelled'])
    expect($('[data-test=build-error-text]')).toBeNull()
    expect(wrapper.get('[data-test=build-log]').text()).toContain('Stopping the container after the interrupt')
    await waitUntil(() => !overlayTexts().includes(en.page['cancel-build-loading']))
  })

  it('a cancel that does not end the build within 60 s releases the page', async () => {
    const { rt, wrapper } = await running()
    vi.useFakeTimers()
    await wrapper.get('[data-test=build-cancel]').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    $('[data-test=cancel-yes]').click()
    await vi.advanceTimersByTimeAsync(59000)
    rt.deliver(PROGRESS, JSON.stringify({ percent: 30, status: 'Building...' }))
    expect(wrapper.get('[data-test=build-progress]').attributes('aria-valuenow')).toBe('0')
    await vi.advanceTimersByTimeAsync(1500)
    rt.deliver(PROGRESS, JSON.stringify({ percent: 31, status: 'Building...' }))
    await vi.advanceTimersByTimeAsync(0)
    expect(wrapper.get('[data-test=build-progress]').attributes('aria-valuenow')).toBe('31')
  })

  it('Back during a run asks, cancels, waits and then leaves for module selection in the custom flow', async () => {
    const { rt, builds, router, wrapper } = await running({ from: 'modules', action: 'custom-build' })
    expect(wrapper.get('[data-test=step-back]').text()).toContain('TO STEP 03')
    expect(wrapper.get('[data-test=step-continue]').text()).toContain('TO STEP 05')
    await wrapper.get('[data-test=step-back]').trigger('click')
    await settle()
    await click('[data-test=cancel-yes]')
    expect(called(rt, 'CancelBuild')).toEqual([[FOLDER]])
    expect(router.currentRoute.value.name).toBe('build')
    builds[0].resolve(true)
    await waitUntil(() => router.currentRoute.value.name === 'modules')
  })

  it('Back when not running leaves at once; the build flow goes back to product selection', async () => {
    const { router, wrapper } = await open({ from: 'flash' })
    expect(wrapper.get('[data-test=step-back]').text()).toContain('TO STEP 02')
    expect(wrapper.get('[data-test=step-continue]').text()).toContain('TO STEP 04')
    await wrapper.get('[data-test=step-back]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'environment-product')
  })

  it('Retry after a failure starts the whole sequence again', async () => {
    const { rt, wrapper } = await open({ ops: { BuildDetection: () => host(2) } })
    await passDocker(rt)
    await click('[data-test=host-confirm]')
    await wrapper.get('[data-test=build-retry]').trigger('click')
    await settle()
    expect(called(rt, 'DockerDetection')).toHaveLength(2)
  })
})

describe('build page: log and terminal', () => {
  it('shows build and terminal output by filter, in arrival order under All', async () => {
    const { rt, wrapper } = await open({ from: 'flash' })
    rt.deliver(LOG, 'build one\n')
    rt.deliver(TERMINAL, 'docker one\n')
    rt.deliver(LOG, 'build two\n\r 40%')
    await settle()
    const lines = () => wrapper.findAll('[data-test=build-log] .log-line').map((l) => l.text())
    expect(lines().slice(-4)).toEqual(['build one', 'docker one', 'build two', '40%'])
    await wrapper.get('[data-test=log-filter-docker]').trigger('click')
    expect(lines()).toEqual(['docker one'])
    expect(wrapper.get('[data-test=log-filter-docker]').attributes('aria-pressed')).toBe('true')
    await wrapper.get('[data-test=log-filter-build]').trigger('click')
    expect(lines()).toEqual(['[t] earlier 1', '[t] earlier 2', 'build one', 'build two', '40%'])
  })

  it('while a build runs the terminal offers only "enter"; afterwards all three; Execute waits for a choice', async () => {
    const { rt, wrapper } = await open()
    await passDocker(rt)
    await wrapper.get('[data-test=build-open-terminal]').trigger('click')
    await settle()
    const options = () => [...document.querySelectorAll('.terminal-mode-popper [data-test^=terminal-mode-]')].map((o) => o.dataset.test)
    expect(options()).toEqual(['terminal-mode-enter'])
    await click('[data-test=terminal-cancel]')
    rt.deliver(PROGRESS, JSON.stringify({ percent: 100, status: 'Build Image Completed' }))
    await settle()
    await wrapper.get('[data-test=build-open-terminal]').trigger('click')
    await settle()
    expect(options()).toEqual(['terminal-mode-enter', 'terminal-mode-delete+enter', 'terminal-mode-delete'])
    // Nothing is chosen for the user: Execute does nothing until an operation is.
    expect(document.querySelector('[data-test=terminal-execute]').disabled).toBe(true)
    await click('[data-test=terminal-execute]')
    expect(called(rt, 'ExecuteOpenDockerCommand')).toEqual([])
    await click('.terminal-mode-popper [data-test="terminal-mode-delete+enter"]')
    expect(document.querySelector('[data-test=terminal-execute]').disabled).toBe(false)
    await click('[data-test=terminal-execute]')
    expect(called(rt, 'ExecuteOpenDockerCommand')).toEqual([[TERMINAL, 'pw', { ...PRODUCT, buildFolder: FOLDER }, 'delete+enter']])
  })

  it('a rejected terminal command shows a toast with its text', async () => {
    const { wrapper } = await open({ from: 'flash', ops: { ExecuteOpenDockerCommand: () => Promise.reject('no terminal emulator') } })
    await wrapper.get('[data-test=build-open-terminal]').trigger('click')
    await settle()
    await click('.terminal-mode-popper [data-test=terminal-mode-enter]')
    await click('[data-test=terminal-execute]')
    await waitUntil(() => document.querySelector('.el-notification'))
    expect(document.querySelector('.el-notification').textContent).toContain('no terminal emulator')
  })

  it('the log menus download and open the build or the container log', async () => {
    const { rt, wrapper } = await open({ from: 'flash' })
    await wrapper.get('[data-test=build-download-logs]').trigger('click')
    await settle()
    await click('[data-test=download-log-docker]')
    await wrapper.get('[data-test=build-open-logs]').trigger('click')
    await settle()
    await click('[data-test=open-log-build]')
    expect(called(rt, 'DownloadLogFile')).toEqual([[`/ws/${FOLDER}`, `${FOLDER}_docker.log`]])
    expect(called(rt, 'OpenLogFile')).toEqual([[`/ws/${FOLDER}`, `${FOLDER}.log`]])
  })

  it('the labelled button of the tools row opens the log the filter shows, whole', async () => {
    const { rt, wrapper } = await open({ from: 'flash' })
    const opened = []
    for (const [filter, file] of [
      ['docker', `${FOLDER}_docker.log`],
      ['build', `${FOLDER}.log`],
      ['all', `${FOLDER}.log`],
    ]) {
      await wrapper.get(`[data-test=log-filter-${filter}]`).trigger('click')
      await wrapper.get('[data-test=build-log-whole]').trigger('click')
      opened.push([`/ws/${FOLDER}`, file])
    }
    expect(called(rt, 'OpenLogFile')).toEqual(opened)
    expect(wrapper.get('[data-test=build-log]').find('button').exists()).toBe(false)
  })

  it('leaves no channel subscribed when it unmounts', async () => {
    const { rt, wrapper } = await open({ from: 'flash' })
    expect([...rt.listeners.keys()].sort()).toEqual([DOCKER, LOG, PROGRESS, TERMINAL].sort())
    wrapper.unmount()
    expect(rt.listeners.size).toBe(0)
  })
})
