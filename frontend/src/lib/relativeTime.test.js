import { describe, expect, it } from 'vitest'
import { parseTime, relativeTime, relativeTimeText } from './relativeTime'

const NOW = Date.parse('2025-05-09T12:00:00Z')
const ago = (ms) => new Date(NOW - ms).toISOString()
const S = 1000
const M = 60 * S
const H = 60 * M
const D = 24 * H
const t = (key, values) => `${key}:${values.count}`

describe('relative times', () => {
  it.each([
    ['59 seconds', ago(59 * S), 'notification-panel.time.just-now', 0],
    ['exactly one minute', ago(M), 'notification-panel.time.minutes-ago', 1],
    ['59 minutes 59 seconds', ago(59 * M + 59 * S), 'notification-panel.time.minutes-ago', 59],
    ['61 minutes', ago(61 * M), 'notification-panel.time.hours-ago', 1],
    ['23 hours 59 minutes', ago(23 * H + 59 * M), 'notification-panel.time.hours-ago', 23],
    ['one day', ago(D), 'notification-panel.time.days-ago', 1],
    ['6 days 23 hours', ago(6 * D + 23 * H), 'notification-panel.time.days-ago', 6],
    ['in the future (clock set back)', ago(-5 * M), 'notification-panel.time.just-now', 0],
  ])('%s ago', (_, when, key, count) => {
    expect(relativeTime(when, NOW)).toEqual({ key, count })
  })

  it('from 7 days on shows the local date', () => {
    const when = ago(8 * D)
    expect(relativeTime(when, NOW)).toEqual({ date: new Date(NOW - 8 * D) })
    expect(relativeTimeText(when, t, NOW)).toBe(new Date(NOW - 8 * D).toLocaleDateString())
    expect(relativeTime(ago(7 * D), NOW).date).toBeInstanceOf(Date)
  })

  it('reads the store\'s time forms and gives nothing for unreadable ones', () => {
    const halfPast = { key: 'notification-panel.time.minutes-ago', count: 30 }
    expect(relativeTime('2025-05-09T11:30:00.123456789Z', NOW)).toEqual({ ...halfPast, count: 29 })
    expect(relativeTime('2025-05-09T11:30:00Z', NOW)).toEqual(halfPast)
    expect(relativeTime('2025-05-09 11:30:00.5+00:00', NOW)).toEqual({ ...halfPast, count: 29 })
    expect(relativeTime('2025-05-09T13:30:00+02:00', NOW)).toEqual(halfPast)
    expect(relativeTime('2025-05-09T13:30:00+0200', NOW)).toEqual(halfPast)
    expect(relativeTime('', NOW)).toBeNull()
    expect(parseTime(null)).toBeNaN()
    expect(parseTime('2025-05-09T11:30:00.1234Z')).toBe(Date.parse('2025-05-09T11:30:00.123Z'))
    expect(relativeTimeText('garbage', t, NOW)).toBe('')
    expect(relativeTimeText(ago(61 * M), t, NOW)).toBe('notification-panel.time.hours-ago:1')
  })
})
