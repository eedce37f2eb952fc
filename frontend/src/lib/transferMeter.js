// The speed and time left of a transfer as the download page shows them. The
// job reports the bytes it holds with every progress record; the first report
// of a resumed or fast start would give a speed of hundreds of MB/s, so the
// speed is the bytes moved over the last few seconds of reports, shown only once
// those reports span long enough to mean something. The time left follows that
// speed and is written in hours, minutes and seconds.

export const WINDOW_MS = 8000
export const LEAST_SPAN_MS = 1500

export function createTransferMeter({ windowMs = WINDOW_MS, leastSpanMs = LEAST_SPAN_MS } = {}) {
  let samples = []
  return {
    // One report: the bytes held at `atMs`. Answers { bytesPerSecond, secondsLeft },
    // each null while there is no sound figure yet.
    sample(current, size, atMs) {
      const bytes = Number(current)
      const total = Number(size)
      if (!Number.isFinite(bytes) || !Number.isFinite(atMs)) return { bytesPerSecond: null, secondsLeft: null }
      // A restart of the transfer (fewer bytes than before) starts a new measure.
      if (samples.length > 0 && bytes < samples[samples.length - 1].bytes) samples = []
      samples.push({ bytes, atMs })
      while (samples.length > 2 && atMs - samples[1].atMs >= windowMs) samples.shift()
      const first = samples[0]
      const span = atMs - first.atMs
      if (span < leastSpanMs) return { bytesPerSecond: null, secondsLeft: null }
      const bytesPerSecond = ((bytes - first.bytes) * 1000) / span
      const left = Number.isFinite(total) && total > bytes && bytesPerSecond > 0 ? (total - bytes) / bytesPerSecond : null
      return { bytesPerSecond, secondsLeft: left === null ? null : Math.ceil(left) }
    },
    reset() {
      samples = []
    },
  }
}

// "12.3 MB/s": two significant decimals below 10, one below 100, none above.
export function speedText(bytesPerSecond) {
  const units = ['B/s', 'KB/s', 'MB/s', 'GB/s']
  let value = Math.max(0, Number(bytesPerSecond) || 0)
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024
    unit++
  }
  const digits = value < 10 ? 2 : value < 100 ? 1 : 0
  return `${value.toFixed(digits)} ${units[unit]}`
}

// The parts of a time left as a person reads it: hours and minutes from an hour
// on, minutes and seconds from a minute on, else seconds.
export function durationParts(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0))
  const hours = Math.floor(s / 3600)
  const minutes = Math.floor((s % 3600) / 60)
  const rest = s % 60
  if (hours > 0) return { key: 'download.time.hours-minutes', values: { hours, minutes } }
  if (minutes > 0) return { key: 'download.time.minutes-seconds', values: { minutes, seconds: rest } }
  return { key: 'download.time.seconds', values: { seconds: rest } }
}
