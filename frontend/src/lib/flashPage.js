// The flash page's logic: operation type, names, step numbers, progress records,
// the removable disk list, the image path of each flow.
import { buildResultFileName, CHANNELS, flashLogFileName, folderPath } from './naming'
import { JOB, distributionText, jobRecord, wholePercent } from './jobs'
import { buildsImage, flashBase, flashesFile, flowOf, routeBefore, stepNumberIn } from './flows'

export { JOB as FLASH }

const text = (v) => (v == null ? '' : String(v))

export const operationType = (action) => flowOf(action).operationType

export function flashNames(product, action) {
  const folder = text(product.buildFolder)
  const base = text(flashBase(action, product))
  return {
    folder,
    logFile: flashLogFileName(folder),
    resultFile: buildResultFileName(folder),
    folderPath: folderPath(base, folder),
    distribution: distributionText(product),
    channels: {
      detection: CHANNELS.DETECTION,
      removable: CHANNELS.DETECTION_RD,
      progress: CHANNELS.FLASH,
      log: CHANNELS.FLASH_LOG,
    },
  }
}

// The page's step in the action's flow; the back button names the one before.
// The flash page takes an action without a flow for the longest one.
const flashFlow = (action) => flowOf(action, 'custom-build')

export function flashStep(action) {
  const here = stepNumberIn(flashFlow(action), 'flash')
  return { here, back: here - 1 }
}

export const backRoute = (action) => routeBefore(flashFlow(action), 'flash')

export const STATUS = Object.freeze({
  noImagePath: 'flash.status.fail-get-image-path',
  completed: 'flash.status.completed',
  flashing: 'flash.status.flashing',
  failed: 'flash.status.failed',
  cancelled: 'flash.status.cancelled',
})

// The user confirmed a cancel of the running flash: its end reads as cancelled.
export const cancelRequested = (view) => ({ ...view, cancelRequested: true })

// The flash's end as a failure, or as the cancel the user asked for.
export function failedFlashView(view) {
  if (view.cancelRequested) return { ...view, state: JOB.FAILED, cancelled: true, status: { key: STATUS.cancelled } }
  return { ...view, state: JOB.FAILED, cancelled: false, status: { key: STATUS.failed } }
}

export function initialFlashView() {
  return { state: JOB.IDLE, percent: 0, status: { text: '' }, cancelRequested: false, cancelled: false }
}

// A progress record (`FlashResult`). The bar moves only while waiting or flashing.
export function applyFlashProgress(view, payload) {
  const record = jobRecord(payload)
  if (record == null) return view
  const next = { ...view }
  if (view.state === JOB.IDLE || view.state === JOB.RUNNING) next.percent = wholePercent(record.percent) ?? view.percent
  if (record.status === 'Flash Completed') Object.assign(next, { state: JOB.COMPLETED, status: { key: STATUS.completed } })
  else if (record.status === 'Flash Failed') return failedFlashView(next)
  // The lines a flash script prints after its success line come again as
  // "Flashing...": once the flash has ended they must not overwrite its result.
  else if (view.state === JOB.COMPLETED || view.state === JOB.FAILED) return next
  else if (record.status === 'Flashing...') next.status = { key: STATUS.flashing }
  else next.status = { text: text(record.status) }
  return next
}

// What Flash or Retry does after the host capability check.
// The record may come as an object or as its JSON text.
export function capabilityDecision(answer) {
  if (!answer.ok) return { next: 'nothing' }
  let record = answer.value
  if (typeof record === 'string') {
    try {
      record = JSON.parse(record)
    } catch {
      return { next: 'nothing' }
    }
  }
  if (record == null || typeof record !== 'object' || Array.isArray(record)) return { next: 'nothing' }
  const error = text(record.error)
  if (error !== '') return { next: 'error', error }
  if (record.sd === true || record.usb === true) return { next: 'removable' }
  return { next: 'board' }
}

// A detection event's disk list: the list, and the chosen disk kept only while it
// is still present.
export function updateDisks(chosen, payload) {
  let list = null
  try {
    list = typeof payload === 'string' ? JSON.parse(payload) : payload
  } catch {
    list = null
  }
  if (!Array.isArray(list)) return { disks: [], chosen: '' }
  const disks = list.filter((d) => d != null && typeof d === 'object' && text(d.Device) !== '')
  return { disks, chosen: disks.some((d) => d.Device === chosen) ? chosen : '' }
}

export const diskLabel = (disk) => `${text(disk.Vendor)} ${text(disk.Model)} (${text(disk.SizeGB)}GB)`

// Where the desktop mounted the disk's file systems, as one text ("" when
// nothing is mounted); the flash unmounts them before it writes.
export function diskMountPoints(disk) {
  const points = Array.isArray(disk?.MountPoints) ? disk.MountPoints : []
  return points.filter((p) => typeof p === 'string' && p !== '').join(', ')
}

// The image path of each flow; build flows read it from the build result record.
// Answers null when the record cannot give one.
export function imagePathFor(action, product, names, resultAnswer) {
  if (flashesFile(action)) return text(product.flashDir)
  if (!buildsImage(action)) return names.folderPath
  if (!resultAnswer?.ok) return null
  try {
    const record = JSON.parse(resultAnswer.value)
    const path = record?.ImagePath
    return typeof path === 'string' && path.trim() !== '' ? path : null
  } catch {
    return null
  }
}
