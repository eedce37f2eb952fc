// The download page's logic: the names of the job, the progress records, the log.
import {
  downloadFolderName,
  downloadLogChannel,
  downloadProgressChannel,
  folderPath,
  jobLogFileName,
  lastPathPart,
  markerFileName,
} from './naming'
import { LOG_CAP, lastLines } from './logFeed'

// Job states: 0 not started, 1 running, 2 failed, 3 completed.
export const JOB = Object.freeze({ IDLE: 0, RUNNING: 1, FAILED: 2, COMPLETED: 3 })

const text = (v) => (v == null ? '' : String(v))

// Everything the page names after the product, derived once when it is created.
export function downloadNames(product) {
  const folder = downloadFolderName(product)
  return {
    fileName: lastPathPart(product.downloadURL),
    folder,
    progressChannel: downloadProgressChannel(folder),
    logChannel: downloadLogChannel(folder),
    marker: markerFileName(folder),
    logFile: jobLogFileName(folder),
    folderPath: folderPath(text(product.workspace), folder),
    distribution: [product.platform, product.chipSetName, product.boardName, product.systemVersion, product.distroVersion]
      .map(text)
      .join(' | '),
  }
}

const UNITS = ['KB', 'MB', 'GB', 'TB', 'PB', 'EB']

// Below 1024 "N B"; otherwise divided by the largest power of 1024 not above it
// (up to 1024^6), one decimal, a blank and the unit.
export function humanizeSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0)
  if (n < 1024) return `${n} B`
  let exp = Math.min(UNITS.length, Math.floor(Math.log(n) / Math.log(1024)))
  // Floating point may land one short or one over near exact powers.
  while (exp < UNITS.length && n >= 1024 ** (exp + 1)) exp++
  while (exp > 1 && n < 1024 ** exp) exp--
  return `${(n / 1024 ** exp).toFixed(1)} ${UNITS[exp - 1]}`
}

export function initialView() {
  return {
    job: JOB.IDLE,
    title: '',
    percent: 0,
    // A catalogue key, or the backend's own message while it runs.
    status: { key: 'download.status.downloading' },
    log: [],
    largest: 0,
    space: '',
  }
}

// A progress record from the job (`DownloadResult`), as a payload text or object.
export function applyProgress(view, payload) {
  let record
  try {
    record = typeof payload === 'string' ? JSON.parse(payload) : payload
  } catch {
    return view
  }
  if (record == null || typeof record !== 'object') return view
  const next = { ...view }
  const percent = Math.floor(Number(record.percent))
  if (Number.isFinite(percent)) next.percent = Math.max(0, Math.min(100, percent))
  const size = Number(record.size)
  next.largest = Math.max(view.largest, Number.isFinite(size) ? 4 * size : 0)
  next.space = humanizeSize(next.largest)
  if (record.status === 'Success') {
    next.job = JOB.COMPLETED
    next.status = { key: 'download.status.completed' }
    next.title = 'download.title-continue'
  } else if (record.status === 'Failed') {
    next.job = JOB.FAILED
    next.status = { key: 'download.status.failed' }
  } else {
    next.job = JOB.RUNNING
    next.status = { text: text(record.message) }
  }
  return next
}

// A log payload: its lines, each trimmed (a line redrawn with carriage returns
// shows its last form), appended; only the last `cap` lines stay.
export function appendLog(lines, payload, cap = LOG_CAP) {
  const added = text(payload)
    .trim()
    .split('\n')
    .map((line) => line.slice(line.lastIndexOf('\r') + 1).trim())
    .filter((line) => line !== '')
  const next = lines.concat(added)
  return next.length > cap ? next.slice(next.length - cap) : next
}

// A log file's text as the page shows it: its last lines.
export function logFromFile(fileText, cap = LOG_CAP) {
  return lastLines(fileText, cap)
}

// The view of a download opened from the dashboard, from its image record.
export function viewFromRecord(view, recordText) {
  let record
  try {
    record = JSON.parse(recordText)
  } catch {
    return view
  }
  if (record == null || typeof record !== 'object') return view
  const next = { ...view, title: 'download.title-start' }
  if (record.result === 'Success') {
    next.job = JOB.COMPLETED
    next.status = { key: 'download.status.completed' }
  } else if (record.result === 'Failure') {
    next.job = JOB.FAILED
    next.status = { key: 'download.status.failed' }
  } else {
    next.job = JOB.RUNNING
    next.status = { key: 'download.status.downloading' }
  }
  const percent = Math.floor(Number(record.progress))
  next.percent = Number.isFinite(percent) ? Math.max(0, Math.min(100, percent)) : 0
  return next
}

export function completedView(view) {
  return {
    ...view,
    title: 'download.title-continue',
    percent: 100,
    status: { key: 'download.status.completed' },
    job: JOB.COMPLETED,
  }
}
