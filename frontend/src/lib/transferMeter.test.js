import { describe, expect, it } from 'vitest'
import { createTransferMeter, durationParts, speedText } from './transferMeter'

const MB = 1024 * 1024

describe('transfer meter', () => {
  it('gives no speed for the first reports, then the bytes over the window', () => {
    const meter = createTransferMeter({ windowMs: 8000, leastSpanMs: 1500 })
    // A resumed transfer's first report holds what was already there: no speed from it.
    expect(meter.sample(600 * MB, 1000 * MB, 0)).toEqual({ bytesPerSecond: null, secondsLeft: null })
    expect(meter.sample(601 * MB, 1000 * MB, 1000)).toEqual({ bytesPerSecond: null, secondsLeft: null })
    const steady = meter.sample(602 * MB, 1000 * MB, 2000)
    expect(steady.bytesPerSecond).toBe(1 * MB)
    expect(steady.secondsLeft).toBe(398)
  })

  it('follows a change of pace within the window, not from the start', () => {
    const meter = createTransferMeter({ windowMs: 4000, leastSpanMs: 1000 })
    let t = 0
    let bytes = 0
    for (; t <= 10000; t += 1000, bytes += 1 * MB) meter.sample(bytes, 1000 * MB, t)
    // Now 4 MB a second for a while: the speed reads 4 MB/s, not the average since the start.
    let last
    for (let i = 0; i < 6; i++, t += 1000) {
      bytes += 4 * MB
      last = meter.sample(bytes, 1000 * MB, t)
    }
    expect(last.bytesPerSecond).toBe(4 * MB)
  })

  it('starts anew when the transfer starts over', () => {
    const meter = createTransferMeter({ leastSpanMs: 1000 })
    meter.sample(10 * MB, 20 * MB, 0)
    meter.sample(12 * MB, 20 * MB, 2000)
    expect(meter.sample(1 * MB, 20 * MB, 3000)).toEqual({ bytesPerSecond: null, secondsLeft: null })
    expect(meter.sample(3 * MB, 20 * MB, 5000).bytesPerSecond).toBe(1 * MB)
  })

  it('has no time left once the size is reached or unknown', () => {
    const meter = createTransferMeter({ leastSpanMs: 1000 })
    meter.sample(0, 0, 0)
    expect(meter.sample(5 * MB, 0, 2000).secondsLeft).toBe(null)
  })

  it.each([
    [0, '0.00 B/s'],
    [512, '512 B/s'],
    [1.5 * MB, '1.50 MB/s'],
    [12.34 * MB, '12.3 MB/s'],
    [638.64 * MB, '639 MB/s'],
    [3 * 1024 * MB, '3.00 GB/s'],
  ])('%d bytes a second read %j', (speed, shown) => {
    expect(speedText(speed)).toBe(shown)
  })

  it.each([
    [0, 'download.time.seconds', { seconds: 0 }],
    [2, 'download.time.seconds', { seconds: 2 }],
    [59.6, 'download.time.minutes-seconds', { minutes: 1, seconds: 0 }],
    [200, 'download.time.minutes-seconds', { minutes: 3, seconds: 20 }],
    [3600, 'download.time.hours-minutes', { hours: 1, minutes: 0 }],
    [7385, 'download.time.hours-minutes', { hours: 2, minutes: 3 }],
  ])('%d seconds left read as %s %j', (seconds, key, values) => {
    expect(durationParts(seconds)).toEqual({ key, values })
  })
})
