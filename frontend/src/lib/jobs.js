// What the job pages (download, build, flash) read alike: the job states and
// what the job panel shows of them, the product line of the job panel, a job's
// progress record and its percent, the view of a job opened from the dashboard,
// and what a page does on mount.

// Job states: 0 not started, 1 running, 2 failed, 3 completed.
export const JOB = Object.freeze({ IDLE: 0, RUNNING: 1, FAILED: 2, COMPLETED: 3 })

// What a job panel shows of a state: the result of an ended job, else the
// progress (before the start too, unless `idleShowsProgress` is false).
export function jobPhase(state, idleShowsProgress = true) {
  if (state === JOB.COMPLETED) return 'completed'
  if (state === JOB.FAILED) return 'failed'
  if (state === JOB.RUNNING || idleShowsProgress) return 'progress'
  return ''
}

const text = (v) => (v == null ? '' : String(v))

export function distributionText(product) {
  return [product.platform, product.chipSetName, product.boardName, product.systemVersion, product.distroVersion]
    .map(text)
    .join(' | ')
}

// A record the job sent (its JSON text or the object); null when it is none.
export function jobRecord(payload) {
  let record
  try {
    record = typeof payload === 'string' ? JSON.parse(payload) : payload
  } catch {
    return null
  }
  return record != null && typeof record === 'object' ? record : null
}

// A record's percent as a whole number from 0 to 100; null when it gives none.
export function wholePercent(value) {
  const percent = Math.floor(Number(value))
  return Number.isFinite(percent) ? Math.max(0, Math.min(100, percent)) : null
}

// A job opened from the dashboard, from its image record: the page's `title` and
// the status key of its result (`keys.completed`, `keys.failed`, else `keys.running`).
export function viewFromImageRecord(view, recordText, title, keys) {
  const record = jobRecord(recordText)
  if (record == null) return view
  const next = { ...view, title, percent: wholePercent(record.progress) ?? 0 }
  if (record.result === 'Success') return { ...next, job: JOB.COMPLETED, status: { key: keys.completed } }
  if (record.result === 'Failure') return { ...next, job: JOB.FAILED, status: { key: keys.failed } }
  return { ...next, job: JOB.RUNNING, status: { key: keys.running } }
}

// What a job page does on mount, by the route it was reached from: from product
// selection it asks before making an image that is there already, from a route
// of `startsFrom` it starts at once, from the dashboard it shows the record, and
// otherwise the image completed.
export function mountPlan(lastRouteName, startsFrom = []) {
  if (lastRouteName === 'environment-product') return 'ask-override'
  if (lastRouteName !== undefined && startsFrom.includes(lastRouteName)) return 'start'
  if (lastRouteName === 'overview') return 'record'
  return 'completed'
}
