import { describe, expect, it } from 'vitest'
import { DIAL, arcLength, arcPath, clampPercent, createFrameClock, createNumberTween, easeOutCubic, moveMs, valueDash } from './dial'

// Display frames on a clock the test moves: `frame()` runs what was asked for
// and advances the clock by one 60 Hz frame.
function fakeFrames() {
  let clock = 0
  let next = 1
  const pending = new Map()
  return {
    now: () => clock,
    frames: {
      request: (cb) => {
        pending.set(next, cb)
        return next++
      },
      cancel: (handle) => pending.delete(handle),
    },
    get pending() {
      return pending.size
    },
    frame() {
      clock += 1000 / 60
      const due = [...pending.values()]
      pending.clear()
      due.forEach((cb) => cb())
    },
    // Runs frames until none is asked for; answers how many ran.
    runOut(limit = 1000) {
      let n = 0
      while (pending.size > 0 && n < limit) {
        this.frame()
        n++
      }
      return n
    },
  }
}

// A frame source that honours the wait the tween asks for: each wake-up comes on
// the first 60 Hz frame at or after it, and is counted.
function waitingFrames() {
  const frame = 1000 / 60
  let clock = 0
  let pending = null
  const wakes = []
  return {
    now: () => clock,
    frames: {
      request: (cb, waitMs = 0) => {
        pending = { cb, at: clock + Math.max(frame, Math.ceil(waitMs / frame) * frame) }
        return pending
      },
      cancel: (handle) => {
        if (pending === handle) pending = null
      },
    },
    wakes,
    get pending() {
      return pending !== null
    },
    runOut(limit = 1000) {
      while (pending && wakes.length < limit) {
        const { cb, at } = pending
        pending = null
        clock = at
        wakes.push(at)
        cb()
      }
      return wakes.length
    },
  }
}

// Timers on a clock the test moves: `advance(ms)` runs each timer when its time
// comes, in order, and counts the wake-ups.
function manualTimers() {
  let clock = 0
  let next = 1
  const timers = new Map()
  const wakes = []
  return {
    now: () => clock,
    setTimer: (cb, ms) => {
      timers.set(next, { cb, at: clock + Math.round(ms) })
      return next++
    },
    clearTimer: (id) => timers.delete(id),
    wakes,
    get timers() {
      return timers.size
    },
    advance(ms) {
      const end = clock + ms
      for (;;) {
        const [id, timer] = [...timers].sort((a, b) => a[1].at - b[1].at)[0] ?? []
        if (!timer || timer.at > end) break
        timers.delete(id)
        clock = timer.at
        wakes.push(clock)
        timer.cb()
      }
      clock = end
    },
  }
}

const FRAME = 1000 / 60
const clockOn = (timers) => createFrameClock({ now: timers.now, setTimer: timers.setTimer, clearTimer: timers.clearTimer })

function tweenOn(clock, options = {}) {
  const values = []
  const tween = createNumberTween({ duration: 800, onValue: (v) => values.push(v), frames: clock.frames, now: clock.now, ...options })
  return { tween, values }
}

describe('dial geometry', () => {
  it.each([
    [42, 42],
    [0, 0],
    [100, 100],
    [-3, 0],
    [130, 100],
    ['57', 57],
    [NaN, 0],
    [undefined, 0],
    [null, 0],
    ['much', 0],
  ])('clamps %s to %s', (value, expected) => {
    expect(clampPercent(value)).toBe(expected)
  })

  it('the arc runs from the lower left over the top to the lower right, mirrored about the centre', () => {
    const m = /^M (\S+) (\S+) A 63 63 0 1 1 (\S+) (\S+)$/.exec(arcPath())
    expect(m).not.toBeNull()
    const [x0, y0, x1, y1] = m.slice(1).map(Number)
    expect(x0).toBeLessThan(DIAL.cx)
    expect(x1).toBeGreaterThan(DIAL.cx)
    expect(y0).toBeGreaterThan(DIAL.cy)
    expect(y1).toBeCloseTo(y0, 3)
    expect(x0 + x1).toBeCloseTo(2 * DIAL.cx, 3)
    // The ends keep the stroke and its round caps inside the box.
    expect(y0 + DIAL.width).toBeLessThanOrEqual(DIAL.box)
  })

  it.each([
    [0, 1],
    [25, 0.75],
    [50, 0.5],
    [100, 0],
    [140, 0],
    [-10, 1],
  ])('at %s percent the dash leaves %s of the arc undrawn', (percent, undrawn) => {
    const { dasharray, dashoffset } = valueDash(percent)
    const [dash, gap] = dasharray.split(' ').map(Number)
    expect(dash).toBeCloseTo(arcLength(), 2)
    // A gap longer than the arc: at 0 no part of the dash (nor its cap) shows.
    expect(gap).toBeGreaterThan(arcLength())
    expect(dashoffset).toBeCloseTo(arcLength() * undrawn, 2)
  })
})

describe('move length', () => {
  it.each([
    [30, 30, 0],
    [30, 31, 175],
    [31, 30, 175],
    [0, 10, 400],
    [0, 26, 800],
    [100, 0, 800],
    [-20, 0, 0],
    [95, 140, 275],
  ])('from %s to %s takes %s ms', (from, to, ms) => {
    expect(moveMs(from, to)).toBe(ms)
  })
})

describe('number tween', () => {
  it('eases from 0 to the target, ends exactly on it within the duration, and asks for no frame after', () => {
    const clock = fakeFrames()
    const { tween, values } = tweenOn(clock)
    tween.to(42)
    expect(tween.running).toBe(true)
    const frames = clock.runOut()
    expect(frames).toBeGreaterThan(10)
    expect(frames).toBeLessThanOrEqual(Math.ceil(800 / (1000 / 60)) + 1)
    expect(values.at(-1)).toBe(42)
    expect(tween.shown).toBe(42)
    expect(tween.running).toBe(false)
    expect(clock.pending).toBe(0)
    // Whole numbers only, each shown once, rising all the way.
    expect(values.every((v, i) => Number.isInteger(v) && (i === 0 || v > values[i - 1]))).toBe(true)
  })

  it('the same target again, moving or at rest, asks for no more frames', () => {
    const clock = fakeFrames()
    const { tween, values } = tweenOn(clock)
    tween.to(30)
    clock.frame()
    tween.to(30)
    expect(clock.pending).toBe(1)
    clock.runOut()
    const shown = values.length
    tween.to(30)
    expect(tween.running).toBe(false)
    expect(clock.pending).toBe(0)
    expect(values).toHaveLength(shown)
  })

  it('a new target while moving turns from where the number stands, without a second frame loop', () => {
    const clock = fakeFrames()
    const { tween, values } = tweenOn(clock)
    tween.to(80)
    for (let i = 0; i < 10; i++) clock.frame()
    const reached = tween.shown
    expect(reached).toBeGreaterThan(0)
    expect(reached).toBeLessThan(80)
    tween.to(10)
    expect(clock.pending).toBe(1)
    clock.runOut()
    expect(tween.shown).toBe(10)
    const after = values.slice(values.indexOf(reached) + 1)
    expect(after.every((v, i) => v < (i === 0 ? reached : after[i - 1]))).toBe(true)
    expect(clock.pending).toBe(0)
  })

  it('instant (reduced motion) shows the target at once and cancels a tween under way', () => {
    const clock = fakeFrames()
    const { tween, values } = tweenOn(clock)
    tween.to(60, { instant: true })
    expect(values).toEqual([60])
    expect(clock.pending).toBe(0)
    tween.to(20)
    clock.frame()
    tween.to(90, { instant: true })
    expect(tween.shown).toBe(90)
    expect(tween.running).toBe(false)
    expect(clock.pending).toBe(0)
  })

  it('a duration given with the target sets the length of that move', () => {
    const clock = fakeFrames()
    const { tween } = tweenOn(clock)
    // The frames that fit in the move, and one more when the clock's sums round short.
    const framesFor = (ms) => [Math.ceil(ms / (1000 / 60)), Math.ceil(ms / (1000 / 60)) + 1]
    tween.to(2, { duration: 175 })
    expect(framesFor(175)).toContain(clock.runOut())
    tween.to(60)
    expect(framesFor(800)).toContain(clock.runOut())
    expect(tween.shown).toBe(60)
  })

  it.each([
    [0, 42, 800],
    [40, 37, 225],
    [12, 13, 175],
    [90, 5, 800],
  ])('from %i to %i over %i ms: a frame source that waits as asked wakes only for frames that change the number', (start, target, ms) => {
    const clock = waitingFrames()
    const values = []
    const tween = createNumberTween({ initial: start, onValue: (v) => values.push(v), frames: clock.frames, now: clock.now })
    tween.to(target, { duration: ms })
    clock.runOut()
    expect(tween.shown).toBe(target)
    expect(tween.running).toBe(false)
    expect(clock.pending).toBe(false)
    // At most one wake-up for each whole number on the way, and one to end the move.
    expect(clock.wakes.length).toBeLessThanOrEqual(Math.abs(target - start) + 1)
    // The move still takes its time (it does not jump) and ends within it.
    expect(clock.wakes.at(-1)).toBeGreaterThanOrEqual(ms)
    expect(clock.wakes.at(-1)).toBeLessThanOrEqual(ms + 2 * (1000 / 60))
    const step = Math.sign(target - start)
    expect(values.every((v, i) => (v - (i === 0 ? start : values[i - 1])) * step > 0)).toBe(true)
  })

  it('a new target while waiting for the next change turns at once, with one wake-up pending', () => {
    const clock = waitingFrames()
    const values = []
    const tween = createNumberTween({ onValue: (v) => values.push(v), frames: clock.frames, now: clock.now })
    tween.to(60, { duration: 800 })
    clock.runOut(5)
    const reached = tween.shown
    tween.to(10, { duration: 400 })
    expect(clock.pending).toBe(true)
    clock.runOut()
    expect(tween.shown).toBe(10)
    expect(values.slice(values.indexOf(reached) + 1).every((v, i, after) => v < (i === 0 ? reached : after[i - 1]))).toBe(true)
  })

  it('stop cancels the frame it asked for', () => {
    const clock = fakeFrames()
    const { tween } = tweenOn(clock)
    tween.to(50)
    clock.frame()
    tween.stop()
    expect(tween.running).toBe(false)
    expect(clock.pending).toBe(0)
  })

  it('the easing starts at 0, ends at 1 and never overshoots', () => {
    const samples = Array.from({ length: 101 }, (_, i) => easeOutCubic(i / 100))
    expect(samples[0]).toBe(0)
    expect(samples[100]).toBe(1)
    expect(samples.every((v, i) => v >= 0 && v <= 1 && (i === 0 || v >= samples[i - 1]))).toBe(true)
  })
})

describe('frame clock', () => {
  it('steps due within one display frame run in one wake-up, none before its moment nor a frame after', () => {
    const timers = manualTimers()
    const clock = clockOn(timers)
    const ran = []
    for (const wait of [37, 45, 49.9, 51]) clock.request(() => ran.push([wait, timers.now()]), wait)
    expect(timers.timers).toBe(1)
    timers.advance(200)
    // 37, 45 and 49.9 share the frame at 50 ms; 51 waits for the next one.
    expect(timers.wakes).toEqual([Math.round(3 * FRAME), Math.round(4 * FRAME)])
    for (const [wait, at] of ran) {
      expect(at).toBeGreaterThanOrEqual(wait)
      expect(at).toBeLessThanOrEqual(wait + FRAME + 1)
    }
    expect(ran.map(([wait]) => wait)).toEqual([37, 45, 49.9, 51])
    expect(clock.pending).toBe(0)
    expect(timers.timers).toBe(0)
  })

  it('an earlier step sets the timer sooner; a step asked for while running waits for its own frame', () => {
    const timers = manualTimers()
    const clock = clockOn(timers)
    const ran = []
    clock.request(() => {
      ran.push(['late', timers.now()])
      clock.request(() => ran.push(['again', timers.now()]), 0)
    }, 100)
    clock.request(() => ran.push(['soon', timers.now()]), 10)
    timers.advance(300)
    expect(ran.map(([name]) => name)).toEqual(['soon', 'late', 'again'])
    expect(ran[0][1]).toBeLessThan(2 * FRAME)
    expect(ran[2][1]).toBeGreaterThanOrEqual(ran[1][1])
    expect(timers.timers).toBe(0)
  })

  it('cancelling every step leaves no timer; a cancelled step never runs', () => {
    const timers = manualTimers()
    const clock = clockOn(timers)
    const ran = []
    const a = clock.request(() => ran.push('a'), 20)
    const b = clock.request(() => ran.push('b'), 40)
    clock.cancel(a)
    expect(timers.timers).toBe(1)
    clock.cancel(b)
    expect(timers.timers).toBe(0)
    timers.advance(500)
    expect(ran).toEqual([])
  })

  it('three dials moving together after a poll wake less often on one clock than each on its own, and each ends on its target', () => {
    const moves = [
      [38, 45],
      [14, 15],
      [37, 36],
    ]
    const run = (shared) => {
      const timers = manualTimers()
      const common = clockOn(timers)
      // Each dial on a timer of its own, set for the moment it asks for.
      const own = { request: (cb, waitMs) => timers.setTimer(cb, Math.ceil(waitMs)), cancel: timers.clearTimer }
      const tweens = moves.map(([from, to]) => {
        const tween = createNumberTween({ initial: from, onValue: () => {}, frames: shared ? common : own, now: timers.now })
        tween.to(to, { duration: moveMs(from, to) })
        return tween
      })
      timers.advance(2000)
      expect(tweens.map((t) => t.shown)).toEqual(moves.map(([, to]) => to))
      expect(tweens.every((t) => !t.running)).toBe(true)
      return timers.wakes.length
    }
    const apart = run(false)
    const together = run(true)
    // Apart: 8 for the first (7 numbers and the end), 2 for each other. The two
    // one-point moves take the same time and share both their wake-ups.
    expect(apart).toBe(12)
    expect(together).toBeLessThanOrEqual(apart - 2)
  })
})

