// How long ago something happened, in the words of the notification panel.

const MINUTE = 60 * 1000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR

// Milliseconds of a date and time text: RFC 3339 or the store's own form
// ("2025-05-01 01:30:00.123+00:00"), with any number of fraction digits (the
// backend writes nanoseconds, which not every date parser takes). NaN when unreadable.
export function parseTime(when) {
  if (when instanceof Date) return when.getTime()
  if (typeof when !== 'string') return NaN
  const m = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|z|[+-]\d{2}:?\d{2})?$/.exec(when.trim())
  if (!m) return NaN
  const millis = (m[3] ?? '').padEnd(3, '0').slice(0, 3)
  const zone = m[4] === undefined ? '' : m[4].toUpperCase() === 'Z' ? 'Z' : m[4].length === 5 ? `${m[4].slice(0, 3)}:${m[4].slice(3)}` : m[4]
  return Date.parse(`${m[1]}T${m[2]}.${millis}${zone}`)
}

// Answers { key, count } for a catalogue text, { date } (a Date) from 7 days on,
// or null when the time cannot be read. A time in the future (a clock set back)
// reads as "just now".
export function relativeTime(when, now = Date.now()) {
  const at = parseTime(when)
  if (!Number.isFinite(at)) return null
  const diff = Math.max(0, now - at)
  const minutes = Math.floor(diff / MINUTE)
  const hours = Math.floor(diff / HOUR)
  const days = Math.floor(diff / DAY)
  if (minutes < 1) return { key: 'notification-panel.time.just-now', count: 0 }
  if (minutes < 60) return { key: 'notification-panel.time.minutes-ago', count: minutes }
  if (hours < 24) return { key: 'notification-panel.time.hours-ago', count: hours }
  if (days < 7) return { key: 'notification-panel.time.days-ago', count: days }
  return { date: new Date(at) }
}

// The text: `t` looks up catalogue keys; dates use the web view's local format.
export function relativeTimeText(when, t, now = Date.now(), locale = undefined) {
  const r = relativeTime(when, now)
  if (r === null) return ''
  if (r.date) return r.date.toLocaleDateString(locale)
  return t(r.key, { count: r.count })
}
