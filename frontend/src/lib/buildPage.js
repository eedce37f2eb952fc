// The build page's logic: the job's names, the start sequence's decisions, the
// progress records, the terminal modes and the step numbers.
import {
  buildFolderName,
  buildLogChannel,
  buildProgressChannel,
  CHANNELS,
  containerLogFileName,
  containerTerminalLogChannel,
  folderPath,
  jobLogFileName,
  markerFileName,
} from './naming'
import { JOB, distributionText, jobRecord, viewFromImageRecord, wholePercent } from './jobs'
import { FLOWS, buildsImage, flowOf, stepButtons } from './flows'

export { JOB }

const text = (v) => (v == null ? '' : String(v))

export function buildNames(product) {
  const folder = buildFolderName(product)
  return {
    folder,
    marker: markerFileName(folder),
    progressChannel: buildProgressChannel(folder),
    logChannel: buildLogChannel(folder),
    terminalChannel: containerTerminalLogChannel(folder),
    dockerChannel: CHANNELS.DOCKER_DETECTION,
    logFile: jobLogFileName(folder),
    containerLogFile: containerLogFileName(folder),
    folderPath: folderPath(text(product.workspace), folder),
    distribution: distributionText(product),
  }
}

export const DOCKER = Object.freeze({ UNKNOWN: 0, FOUND: 1, NOT_FOUND: 2, ERROR: 3, NOT_RUNNING: 4 })

// The detection's word for an installed client whose engine does not answer;
// the client's own reason follows it after ": ".
const NOT_RUNNING = 'docker not running'

export function dockerStateFrom(payload) {
  if (payload === 'docker installed') return DOCKER.FOUND
  if (payload === 'docker not found') return DOCKER.NOT_FOUND
  if (typeof payload === 'string' && payload.startsWith(NOT_RUNNING)) return DOCKER.NOT_RUNNING
  return DOCKER.ERROR
}

// The engine's own reason that came with a "not running" word, else "".
export function dockerReasonFrom(payload) {
  if (typeof payload !== 'string' || !payload.startsWith(`${NOT_RUNNING}: `)) return ''
  return payload.slice(NOT_RUNNING.length + 2)
}

// What the environment check dialog shows for a Docker state.
export function environmentView(dockerState, reason = '') {
  if (dockerState === DOCKER.FOUND) {
    return { picture: 'docker', title: 'dialog.docker-command-found', message: 'dialog.docker-command-found-msg', canBuild: true }
  }
  if (dockerState === DOCKER.ERROR) {
    return { picture: 'broken-link', title: 'dialog.command-error', message: 'dialog.command-error-msg', canBuild: false }
  }
  if (dockerState === DOCKER.NOT_RUNNING) {
    return { picture: 'broken-link', title: 'dialog.docker-not-running', message: 'dialog.docker-not-running-msg', reason, canBuild: false }
  }
  return {
    picture: 'broken-link',
    title: 'dialog.docker-command-not-found',
    message: 'dialog.docker-command-not-found-msg',
    canBuild: false,
  }
}

export const STATUS = Object.freeze({
  userCancelled: 'build.status.user-cancelled',
  hostInsufficient: 'build.status.host-insufficient',
  completed: 'build.status.completed',
  building: 'build.status.building',
  processing: 'build.status.processing',
  failed: 'build.status.failed',
})

// The host check's answer, decided: 'token' goes on; 'warning' and 'error' open the
// host result dialog (with Continue, or with Confirm only); 'failed' ends the start
// like a rejection. A result other than 0, 1 or 2 is taken as unsuitable (2): the
// check did not say the host can build, and the dialog shows what it did say.
export function hostDecision(answer) {
  if (!answer.ok) return { next: 'failed', reason: answer.error }
  let record
  try {
    record = JSON.parse(answer.value)
  } catch {
    return { next: 'failed', reason: text(answer.value) }
  }
  if (record == null || typeof record !== 'object' || Array.isArray(record)) return { next: 'failed', reason: text(answer.value) }
  const texts = { info: text(record.info), warning: text(record.warning), error: text(record.error) }
  if (record.result === 0) return { next: 'token', ...texts }
  if (record.result === 1) return { next: 'warning', ...texts }
  return { next: 'error', ...texts }
}

export const needsToken = (product) => product?.tokenRequired === true

// A progress record (`BuildResult`) applied to the view; ignored while cancelling.
export function applyBuildProgress(view, payload, cancelling = false) {
  if (cancelling) return view
  const record = jobRecord(payload)
  if (record == null) return view
  const next = { ...view }
  next.percent = wholePercent(record.percent) ?? view.percent
  switch (record.status) {
    case 'Build Image Completed':
      next.job = JOB.COMPLETED
      next.status = { key: STATUS.completed }
      break
    case 'Build Image Failed':
      next.job = JOB.FAILED
      next.status = { key: STATUS.failed }
      next.cancelled = false
      break
    case 'Building...':
      next.status = { key: STATUS.building }
      break
    case 'Processing':
      next.status = { key: STATUS.processing }
      break
    default:
      next.status = { text: text(record.status) }
  }
  return next
}

export function initialBuildView() {
  return { job: JOB.IDLE, title: '', percent: 0, status: { key: STATUS.building } }
}

export function completedBuildView(view) {
  return { ...view, title: 'build.title-continue', percent: 100, status: { key: STATUS.completed }, job: JOB.COMPLETED }
}

export function endedView(view, statusKey) {
  return { ...view, job: JOB.FAILED, status: { key: statusKey }, cancelled: statusKey === STATUS.userCancelled }
}

// The page's headline follows the job: before a start the title the page was
// given ('' for none), then running, completed, failed or cancelled.
export function buildTitleKey(view) {
  switch (view.job) {
    case JOB.RUNNING:
      return 'build.title-running'
    case JOB.COMPLETED:
      return 'build.title-continue'
    case JOB.FAILED:
      return view.cancelled ? 'build.title-cancelled' : 'build.title-failed'
    default:
      return view.title
  }
}

// A build opened from the dashboard, from its image record.
export function buildViewFromRecord(view, recordText) {
  return viewFromImageRecord(view, recordText, 'build.title-start', {
    completed: STATUS.completed,
    failed: STATUS.failed,
    running: STATUS.building,
  })
}

export const TERMINAL_MODES = Object.freeze(['enter', 'delete+enter', 'delete'])
export const terminalModeKey = (mode) => `build.terminal.${mode.replace('+', '_')}`

// While a build runs only "enter" is offered.
export function terminalModes(job) {
  return job === JOB.RUNNING ? ['enter'] : [...TERMINAL_MODES]
}

export const LOG_FILTERS = Object.freeze(['all', 'build', 'docker'])

export function filterLog(items, filter) {
  return filter === 'all' ? items : items.filter((item) => item.source === filter)
}

// The bottom bar's step numbers and the back target for an action.
// An action that builds nothing walks the plain build's steps here.
export function buildSteps(action) {
  return stepButtons(buildsImage(action) ? flowOf(action) : FLOWS.build, 'build')
}

// How long a cancel waits for the build call to settle before releasing the page.
export const CANCEL_RELEASE_MS = 60000

// Resolves when `promise` settles or after `ms`, whichever comes first.
export function settledOrTimeout(promise, ms, setTimer = setTimeout, clearTimer = clearTimeout) {
  return new Promise((resolve) => {
    const timer = setTimer(() => resolve('timeout'), ms)
    Promise.resolve(promise).then(
      () => {
        clearTimer(timer)
        resolve('settled')
      },
      () => {
        clearTimer(timer)
        resolve('settled')
      },
    )
  })
}
