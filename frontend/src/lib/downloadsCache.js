// The Yocto source-downloads cache of a build: its state on the page, the reading
// of the locator's output, the size estimate and the dialog's rules.

// States: 0 not present, 1 downloading, 2 download failed, 3 complete.
export const CACHE_STATE = Object.freeze({ ABSENT: 0, DOWNLOADING: 1, FAILED: 2, COMPLETE: 3 })
export const CACHE_CHANNEL = 'DOWNLOAD_STREAM_DOWNLOADS_CHANNEL'
export const ASSUMED_SPEED_MBPS = 20
export const COMPLETED_MESSAGE = 'Download completed'

export function emptyCache() {
  return { mode: 'default', dir: '', state: 0, percent: 0, message: '', fileName: '' }
}

// The directory a build uses: only while the user chose to use a cache.
export function cachePathForRecord(cache) {
  return cache.mode === 'downloads' ? cache.dir : ''
}

// A progress record of the cache download moves the state.
export function applyCacheEvent(cache, payload) {
  let record
  try {
    record = typeof payload === 'string' ? JSON.parse(payload) : payload
  } catch {
    return cache
  }
  if (record == null || typeof record !== 'object') return cache
  const next = { ...cache }
  if (Number.isFinite(Number(record.percent))) next.percent = Math.max(0, Math.min(100, Math.floor(Number(record.percent))))
  if (typeof record.message === 'string') next.message = record.message
  if (record.status === 'Success') next.state = CACHE_STATE.COMPLETE
  else if (record.status === 'Failed') next.state = CACHE_STATE.FAILED
  return next
}

// Whether the row may say a cache is there: one chosen or downloaded into the
// chosen folder, complete; not merely the mode picked in the dialog.
export function cacheAvailable(cache) {
  return cache.mode === 'downloads' && cache.dir !== '' && cache.state === CACHE_STATE.COMPLETE
}

// The dialog's action button by mode and state.
export function cacheButton(cache) {
  if (cache.mode !== 'downloads') return 'confirm'
  return ['start', 'busy', 'restart', 'complete'][cache.state] ?? 'start'
}

// Closing the dialog other than by Confirm or Complete keeps only a complete cache.
export function keepsCacheOnCancel(cache) {
  return cache.dir !== '' && cache.state === CACHE_STATE.COMPLETE
}

const URL_PHRASE = '[URL] Yocto downloads url at: '
const SIZE_PHRASE = '[INFO] The compressed file size of yocto downloads is '
const MD5_PHRASE = '[MD5] The md5sum of this file: '
const ERROR_PHRASE = '[ERROR] '

const TAGS = [
  ['[URL]', URL_PHRASE, 'url'],
  ['[INFO]', SIZE_PHRASE, 'sizeText'],
  ['[MD5]', MD5_PHRASE, 'md5'],
  ['[ERROR]', ERROR_PHRASE, 'error'],
]

const clean = (s) => s.replace(/[\r\n]/g, '')

// The archive's file name: the address without its query, last "/" part.
export function archiveFileName(url) {
  const path = String(url).split('?')[0]
  return path.slice(path.lastIndexOf('/') + 1)
}

/**
 * Reads the locator's output line by line. Answers one of
 *   { kind: 'ok', url, fileName, sizeText, sizeGB, md5 }
 *   { kind: 'error', text }    the locator reported an error
 *   { kind: 'format-error' }   a tag without its phrase, or the address, size or file name missing
 *                              (a size that does not begin with a number is missing too)
 * A line is handled by the first tag it contains, in the order [URL], [INFO], [MD5], [ERROR].
 */
export function readLocatorOutput(output) {
  const found = { url: '', sizeText: '', md5: '', error: '' }
  for (const line of String(output ?? '').split('\n')) {
    const tag = TAGS.find(([t]) => line.includes(t))
    if (!tag) continue
    const [, phrase, field] = tag
    const at = line.indexOf(phrase)
    if (at < 0) return { kind: 'format-error' }
    found[field] = clean(line.slice(at + phrase.length))
  }
  if (found.error !== '') return { kind: 'error', text: found.error }
  const fileName = found.url === '' ? '' : archiveFileName(found.url)
  const size = /^\s*(\d+)/.exec(found.sizeText)
  if (found.url === '' || found.sizeText === '' || fileName === '' || !size) return { kind: 'format-error' }
  return { kind: 'ok', url: found.url, fileName, sizeText: found.sizeText, sizeGB: Number(size[1]), md5: found.md5 }
}

// Hours to fetch `sizeGB` gigabytes at `speedMbps` megabits per second, to two decimals.
export function estimateHours(sizeGB, speedMbps = ASSUMED_SPEED_MBPS) {
  const megabytes = Number(sizeGB) * 1024
  const seconds = megabytes / (speedMbps / 8)
  return Math.round((seconds / 3600) * 100) / 100
}

// The service's message in a rejection of the locator call: the `message` of the
// JSON object that follows "body: "; '' when there is none.
export function rejectionMessage(errorText) {
  const textOf = String(errorText ?? '')
  const at = textOf.indexOf('body: ')
  if (at < 0) return ''
  const rest = textOf.slice(at + 'body: '.length)
  const start = rest.indexOf('{')
  if (start < 0) return ''
  // The body may be followed by more text: take the longest prefix that parses.
  for (let end = rest.lastIndexOf('}'); end > start; end = rest.lastIndexOf('}', end - 1)) {
    try {
      const doc = JSON.parse(rest.slice(start, end + 1))
      return doc && typeof doc.message === 'string' ? doc.message : ''
    } catch {
      /* shorter */
    }
  }
  return ''
}
