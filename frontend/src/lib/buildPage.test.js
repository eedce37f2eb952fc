import { describe, expect, it, vi } from 'vitest'
import {
  DOCKER,
  JOB,
  STATUS,
  applyBuildProgress,
  buildNames,
  buildSteps,
  buildViewFromRecord,
  buildTitleKey,
  dockerReasonFrom,
  dockerStateFrom,
  endedView,
  environmentView,
  filterLog,
  hostDecision,
  initialBuildView,
  settledOrTimeout,
  terminalModeKey,
  terminalModes,
} from './buildPage'
import { feedLog } from './logFeed'

const PRODUCT = {
  platform: 'Aster',
  chipSetName: 'AS7',
  boardName: 'AS7-EVK',
  systemVersion: 'Yocto 4.0 Kirkstone',
  distroVersion: 'V1.10.0 (GA)',
  RAMSize: '2gb',
  storageType: 'emmc',
  workspace: '/ws',
}

describe('build page names', () => {
  it('derives folder, files and channels from the record', () => {
    const folder = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_build'
    expect(buildNames(PRODUCT)).toEqual({
      folder,
      marker: `${folder}.check`,
      progressChannel: `BUILD_STREAM_${folder}`,
      logChannel: `BUILD_LOG_STREAM_${folder}`,
      terminalChannel: `EXECUTE_DOCKER_LOG_STREAM_${folder}`,
      dockerChannel: 'DOCKER_DETECTION_STREAM_CHANNEL',
      logFile: `${folder}.log`,
      containerLogFile: `${folder}_docker.log`,
      folderPath: `/ws/${folder}`,
      distribution: 'Aster | AS7 | AS7-EVK | Yocto 4.0 Kirkstone | V1.10.0 (GA)',
    })
  })
})

describe('start sequence decisions', () => {
  it.each([
    ['docker installed', DOCKER.FOUND],
    ['docker not found', DOCKER.NOT_FOUND],
    ['command error', DOCKER.ERROR],
    ['', DOCKER.ERROR],
    ['Docker installed', DOCKER.ERROR],
    ['docker not running: Cannot connect to the Docker daemon at unix:///var/run/docker.sock.', DOCKER.NOT_RUNNING],
  ])('Docker event %j sets state %i', (payload, state) => {
    expect(dockerStateFrom(payload)).toBe(state)
  })

  it.each([
    ['docker not running: Cannot connect to the Docker daemon. Is it running?', 'Cannot connect to the Docker daemon. Is it running?'],
    ['docker not running', ''],
    ['command error', ''],
    [null, ''],
  ])('the reason that comes with %j is %j', (payload, reason) => {
    expect(dockerReasonFrom(payload)).toBe(reason)
  })

  it.each([
    [DOCKER.UNKNOWN, 'dialog.docker-command-not-found', false],
    [DOCKER.FOUND, 'dialog.docker-command-found', true],
    [DOCKER.NOT_FOUND, 'dialog.docker-command-not-found', false],
    [DOCKER.ERROR, 'dialog.command-error', false],
    [DOCKER.NOT_RUNNING, 'dialog.docker-not-running', false],
  ])('environment check for Docker state %i shows %s, Build enabled %s', (state, title, canBuild) => {
    const view = environmentView(state)
    expect(view.title).toBe(title)
    expect(view.canBuild).toBe(canBuild)
    expect(view.picture).toBe(canBuild ? 'docker' : 'broken-link')
  })

  const answer = (record) => ({ ok: true, value: JSON.stringify(record) })
  it.each([
    ['fit', answer({ result: 0, info: 'i', warning: '', error: '' }), 'token'],
    ['warnings', answer({ result: 1, info: 'i', warning: 'w', error: 'e' }), 'warning'],
    ['errors', answer({ result: 2, info: 'i', warning: 'w', error: 'e' }), 'error'],
    ['unknown result 3, taken as errors', answer({ result: 3, info: 'i', warning: 'w', error: 'e' }), 'error'],
    ['result -1, taken as errors', answer({ result: -1, info: 'i' }), 'error'],
    ['result as text, taken as errors', answer({ result: '0', info: 'i' }), 'error'],
    ['missing result, taken as errors', answer({ info: 'i' }), 'error'],
    ['unreadable answer', { ok: true, value: 'oops' }, 'failed'],
    ['answer that is no record', { ok: true, value: '[1]' }, 'failed'],
    ['rejection', { ok: false, error: 'no scripts' }, 'failed'],
  ])('host check with %s goes to %s', (_, given, next) => {
    expect(hostDecision(given).next).toBe(next)
  })

  it('passes the three texts of the host check on to the dialog', () => {
    expect(hostDecision(answer({ result: 1, info: 'CPU ok', warning: 'RAM low', error: 'disk?' }))).toEqual({
      next: 'warning',
      info: 'CPU ok',
      warning: 'RAM low',
      error: 'disk?',
    })
  })
})

describe('build progress', () => {
  const running = { ...initialBuildView(), job: JOB.RUNNING }
  it.each([
    [{ percent: 37.9, status: 'Building...' }, JOB.RUNNING, 37, { key: 'build.status.building' }],
    [{ percent: 5, status: 'Processing' }, JOB.RUNNING, 5, { key: 'build.status.processing' }],
    [{ percent: 100, status: 'Build Image Completed' }, JOB.COMPLETED, 100, { key: 'build.status.completed' }],
    [{ percent: 60, status: 'Build Image Failed' }, JOB.FAILED, 60, { key: 'build.status.failed' }],
    [{ percent: 12, status: 'Fetching sources' }, JOB.RUNNING, 12, { text: 'Fetching sources' }],
  ])('%j', (record, job, percent, status) => {
    const next = applyBuildProgress(running, JSON.stringify(record))
    expect([next.job, next.percent, next.status]).toEqual([job, percent, status])
  })

  it('ignores progress while cancelling and unreadable payloads', () => {
    const done = JSON.stringify({ percent: 100, status: 'Build Image Completed' })
    expect(applyBuildProgress(running, done, true)).toBe(running)
    expect(applyBuildProgress(running, '{oops')).toBe(running)
  })

  it.each([
    ['Success', JOB.COMPLETED, 'build.status.completed'],
    ['Failure', JOB.FAILED, 'build.status.failed'],
    ['Processing', JOB.RUNNING, 'build.status.building'],
  ])('a record opened from the dashboard with result %s', (result, job, key) => {
    const view = buildViewFromRecord(initialBuildView(), JSON.stringify({ result, progress: 64 }))
    expect([view.job, view.status.key, view.percent, view.title]).toEqual([job, key, 64, 'build.title-start'])
  })
})

describe('terminal, filters and steps', () => {
  it.each([
    [JOB.IDLE, ['enter', 'delete+enter', 'delete']],
    [JOB.RUNNING, ['enter']],
    [JOB.FAILED, ['enter', 'delete+enter', 'delete']],
    [JOB.COMPLETED, ['enter', 'delete+enter', 'delete']],
  ])('job state %i offers %j', (job, modes) => {
    expect(terminalModes(job)).toEqual(modes)
  })

  it('names the terminal modes by catalogue key', () => {
    expect(['enter', 'delete+enter', 'delete'].map(terminalModeKey)).toEqual([
      'build.terminal.enter',
      'build.terminal.delete_enter',
      'build.terminal.delete',
    ])
  })

  it('shows only the terminal output under "docker" and both sources in arrival order under "all"', () => {
    let items = feedLog([], 'b1\n', 'build')
    items = feedLog(items, 'd1\n', 'docker')
    items = feedLog(items, 'b2\n', 'build')
    expect(filterLog(items, 'docker').map((i) => i.text)).toEqual(['d1'])
    expect(filterLog(items, 'build').map((i) => i.text)).toEqual(['b1', 'b2'])
    expect(filterLog(items, 'all').map((i) => i.text)).toEqual(['b1', 'd1', 'b2'])
  })

  it.each([
    ['build', 2, 4, 'environment-product'],
    ['custom-build', 3, 5, 'modules'],
  ])('%s: back to step %i, continue to step %i, back to %s', (action, back, next, route) => {
    expect(buildSteps(action)).toEqual({ back, next, backRoute: route })
  })
})

describe('cancel release', () => {
  it('answers when the build settles', async () => {
    let finish
    const p = settledOrTimeout(new Promise((r) => (finish = r)), 60000)
    finish()
    await expect(p).resolves.toBe('settled')
  })

  it('answers after the time when the build keeps running', async () => {
    vi.useFakeTimers()
    try {
      const p = settledOrTimeout(new Promise(() => {}), 60000)
      vi.advanceTimersByTime(59999)
      let done = false
      p.then(() => (done = true))
      await Promise.resolve()
      expect(done).toBe(false)
      vi.advanceTimersByTime(1)
      await expect(p).resolves.toBe('timeout')
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('the build page headline', () => {
  it.each([
    ['before any start', { job: JOB.IDLE, title: '' }, ''],
    ['about to start', { job: JOB.IDLE, title: 'build.title-start' }, 'build.title-start'],
    ['running', { job: JOB.RUNNING, title: 'build.title-start' }, 'build.title-running'],
    ['completed', { job: JOB.COMPLETED, title: 'build.title-start' }, 'build.title-continue'],
    ['failed', { job: JOB.FAILED, title: 'build.title-start' }, 'build.title-failed'],
    ['cancelled', endedView({ job: JOB.RUNNING, title: 'build.title-start' }, STATUS.userCancelled), 'build.title-cancelled'],
    ['failed after a cancel earlier', applyBuildProgress(endedView({ job: JOB.RUNNING }, STATUS.userCancelled), JSON.stringify({ status: 'Build Image Failed' })), 'build.title-failed'],
  ])('%s', (_, view, key) => {
    expect(buildTitleKey(view)).toBe(key)
  })
})
