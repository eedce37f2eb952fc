// The download page's logic: the names of the job, its progress records, its views.
import {
  downloadFolderName,
  downloadLogChannel,
  downloadProgressChannel,
  folderPath,
  jobLogFileName,
  lastPathPart,
  markerFileName,
} from './naming'
import { JOB, distributionText, jobRecord, viewFromImageRecord, wholePercent } from './jobs'
import { durationParts, speedText } from './transferMeter'

export { JOB }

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
    distribution: distributionText(product),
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
    largest: 0,
    space: '',
  }
}

// A transfer's progress record carries the bytes held and the blob's size; the
// page words it itself from the meter (lib/transferMeter) fed at `atMs`. The job
// log keeps the backend's own lines.
function transferStatus(record, meter, atMs) {
  const current = Number(record.current)
  const size = Number(record.size)
  if (!meter || !(current > 0) || !(size > 0) || record.status !== 'Processing' || current > size) return null
  const { bytesPerSecond, secondsLeft } = meter.sample(current, size, atMs)
  const values = { done: humanizeSize(current), total: humanizeSize(size) }
  // Figures and marks alone are the same in every language.
  if (bytesPerSecond === null) return { text: `${values.done} / ${values.total}` }
  values.speed = speedText(bytesPerSecond)
  if (secondsLeft === null) return { text: `${values.speed} - ${values.done} / ${values.total}` }
  return { key: 'download.progress-line', values, left: durationParts(secondsLeft) }
}

// The status line's text in the page's language.
export function statusLine(status, t) {
  if (!status.key) return status.text ?? ''
  const values = { ...(status.values ?? {}) }
  if (status.left) values.left = t(status.left.key, status.left.values)
  return t(status.key, values)
}

// The transfer's own record when the user cancelled it.
const CANCELLED_MESSAGE = 'Download cancelled'

// A progress record from the job (`DownloadResult`), as a payload text or object.
// With a transfer meter, transfer records are worded from it (see transferStatus).
export function applyProgress(view, payload, meter = null, atMs = Date.now()) {
  const record = jobRecord(payload)
  if (record == null) return view
  const next = { ...view }
  next.percent = wholePercent(record.percent) ?? view.percent
  const size = Number(record.size)
  next.largest = Math.max(view.largest, Number.isFinite(size) ? 4 * size : 0)
  next.space = humanizeSize(next.largest)
  if (record.status === 'Success') {
    next.job = JOB.COMPLETED
    next.status = { key: 'download.status.completed' }
    next.title = 'download.title-continue'
  } else if (record.status === 'Failed') {
    next.job = JOB.FAILED
    // A transfer the user stopped says so first; the job's own failure line that
    // follows does not turn it into a failure.
    next.cancelled = view.cancelled === true || record.message === CANCELLED_MESSAGE
    next.status = { key: next.cancelled ? 'download.status.cancelled' : 'download.status.failed' }
  } else {
    next.cancelled = false
    next.job = JOB.RUNNING
    next.status = transferStatus(record, meter, atMs) ?? { text: text(record.message) }
  }
  return next
}

// The view of a download opened from the dashboard, from its image record.
export function viewFromRecord(view, recordText) {
  return viewFromImageRecord(view, recordText, 'download.title-start', {
    completed: 'download.status.completed',
    failed: 'download.status.failed',
    running: 'download.status.downloading',
  })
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
