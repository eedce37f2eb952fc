// The usage dial: its geometry, and the tween that moves its number.
//
// The dial is an arc open at the bottom. Its value arc is the same path drawn
// with a dash as long as the value. One tween (`createNumberTween`) moves the
// number, and the arc with it: both change only when the whole number shown
// changes, and nothing runs once it has arrived.
//
// Each change is a repaint, and with the window composited in software (no GPU,
// as under Xvfb) every repainted frame cost the web process about 25 ms of CPU
// while the page was painted through Skia's GPU path and composited whole (the
// window now paints it on the processor and composites what changed: a few ms).
// A CSS transition of the dash repaints on every display frame of the move:
// with the CPU dial moving 3 points every 3 s, 800 ms transitions held the web
// process at 43 % of a core, and 225 ms ones at 15 %; this way it is 7 %
// (5.4 % with no animation at all).

// In the dial's own units (its box is `DIAL.box` square, scaled to the size shown).
// Angles in degrees, counter-clockwise from three o'clock: the arc starts at the
// lower left and runs clockwise over the top to the lower right.
export const DIAL = Object.freeze({
  box: 150,
  cx: 75,
  cy: 82.5,
  radius: 63,
  width: 12,
  startDeg: 220,
  sweepDeg: 260,
  // A move takes longer the further it goes, from `minMs` for a point to `maxMs`.
  minMs: 150,
  msPerPoint: 25,
  maxMs: 800,
})

// 0 to 100; anything that is not a number reads as 0.
export function clampPercent(value) {
  const n = Number(value)
  if (!Number.isFinite(n)) return 0
  return Math.min(100, Math.max(0, n))
}

function pointAt(deg, { cx, cy, radius }) {
  const rad = (deg * Math.PI) / 180
  // Screen coordinates grow downwards.
  return [cx + radius * Math.cos(rad), cy - radius * Math.sin(rad)]
}

const fixed = (n) => Number(n.toFixed(3))

// The SVG path of the whole arc, from its start clockwise to its end.
export function arcPath(d = DIAL) {
  const [x0, y0] = pointAt(d.startDeg, d)
  const [x1, y1] = pointAt(d.startDeg - d.sweepDeg, d)
  const large = d.sweepDeg > 180 ? 1 : 0
  return `M ${fixed(x0)} ${fixed(y0)} A ${d.radius} ${d.radius} 0 ${large} 1 ${fixed(x1)} ${fixed(y1)}`
}

export const arcLength = (d = DIAL) => (d.radius * d.sweepDeg * Math.PI) / 180

// Dash pattern and offset that draw the first `percent` of the arc. The gap is
// longer than the arc, so at 0 the whole arc lies in the gap and nothing is drawn.
export function valueDash(percent, d = DIAL) {
  const length = arcLength(d)
  const drawn = (length * clampPercent(percent)) / 100
  return { dasharray: `${fixed(length)} ${fixed(length + d.width)}`, dashoffset: fixed(length - drawn) }
}

// How long a move from one value to another takes: most polls move the CPU dial
// by a point or two, which wants a few frames, not the long swing of a first value.
export function moveMs(from, to, d = DIAL) {
  const distance = Math.abs(clampPercent(to) - clampPercent(from))
  if (distance === 0) return 0
  return Math.min(d.maxMs, d.minMs + d.msPerPoint * distance)
}

export const easeOutCubic = (t) => 1 - (1 - t) ** 3

// Under WebKitGTK's compositor every animation frame asked for is a composited
// frame, changed or not: a tween sleeps on a timer set for the moment its shown
// number next changes, and the change is painted with the next rendering update
// like any other. The dials move together after each poll, each on its own
// course; on one clock their steps that fall due within the same display frame
// run in one task and so share one frame, where separate timers would paint
// each in a frame of its own. A step waits for the first frame boundary (on the
// clock's own 60 Hz grid) at or after the moment asked for: never early, and at
// most one display frame late.
export function createFrameClock({
  frameMs = 1000 / 60,
  now = () => performance.now(),
  setTimer = (cb, ms) => setTimeout(cb, ms),
  clearTimer = (timer) => clearTimeout(timer),
} = {}) {
  const due = new Map() // handle -> { at, cb }
  let next = 1
  let timer = null
  let timerAt = Infinity
  let running = false

  function disarm() {
    if (timer !== null) clearTimer(timer)
    timer = null
    timerAt = Infinity
  }

  function arm() {
    disarm()
    for (const step of due.values()) timerAt = Math.min(timerAt, step.at)
    if (timerAt !== Infinity) timer = setTimer(run, Math.max(0, timerAt - now()))
  }

  function run() {
    timer = null
    timerAt = Infinity
    // A timer's delay is whole milliseconds: what is due within one has come.
    const ready = [...due].filter(([, step]) => step.at <= now() + 1)
    for (const [handle] of ready) due.delete(handle)
    running = true
    try {
      for (const [, step] of ready) step.cb()
    } finally {
      running = false
      arm()
    }
  }

  return {
    request(cb, waitMs = 0) {
      const handle = next++
      const at = Math.ceil((now() + Math.max(0, waitMs)) / frameMs) * frameMs
      due.set(handle, { at, cb })
      if (!running && at < timerAt) arm()
      return handle
    },
    cancel(handle) {
      if (due.delete(handle) && due.size === 0 && !running) disarm()
    },
    get pending() {
      return due.size
    },
  }
}

// The page's one clock for its dials.
const dialClock = createFrameClock()

// The share of the move's time at which the eased position has covered `part`
// of the way (the inverse of easeOutCubic).
export const timeForPart = (part) => 1 - Math.cbrt(1 - Math.min(1, Math.max(0, part)))

// Moves a shown whole number to a target, one display frame at a time, and stops
// asking for frames when it is there. Each frame asked for says how long until
// the shown number changes next (`frames.request(cb, waitMs)`), so a frame source
// that honours it wakes only for frames that show a change. `to(target, { duration })` takes `duration`
// ms (the constructor's `duration` unless given); while moving it starts again
// from where the number stands. `to(target, { instant: true })` (reduced motion)
// shows the target at once without a frame. `onValue` is called only when the
// shown number changes.
export function createNumberTween({ duration = 0, onValue, initial = 0, frames = dialClock, now = () => performance.now() }) {
  let current = initial // the exact position, for a smooth retarget
  let shown = Math.round(initial)
  let from = initial
  let target = initial
  let startedAt = 0
  let length = duration
  let handle = null

  function show(value) {
    current = value
    const rounded = Math.round(value)
    if (rounded !== shown) {
      shown = rounded
      onValue(rounded)
    }
  }

  // Milliseconds from now until the eased position next rounds to another whole
  // number (at the latest, the end of the move).
  function untilNextChange() {
    const end = startedAt + length
    const way = target - from
    const boundary = shown + Math.sign(way) * 0.5
    // A hair past the boundary, so the frame lands on the far side of it.
    const at = Math.abs(boundary - from) < Math.abs(way) ? startedAt + length * timeForPart((boundary - from) / way) + 1 : end
    return Math.max(0, Math.ceil(Math.min(end, at) - now()))
  }

  function step() {
    handle = null
    const t = length > 0 ? Math.min(1, (now() - startedAt) / length) : 1
    show(t >= 1 ? target : from + (target - from) * easeOutCubic(t))
    if (t < 1) handle = frames.request(step, untilNextChange())
  }

  function stop() {
    if (handle !== null) frames.cancel(handle)
    handle = null
  }

  return {
    to(next, { instant = false, duration: ms = duration } = {}) {
      if (next === target && (handle !== null || current === next)) return
      target = next
      if (instant || ms <= 0) {
        stop()
        show(next)
        return
      }
      from = current
      length = ms
      startedAt = now()
      // A frame asked for on the old course may come later than the new one's first change.
      stop()
      handle = frames.request(step, untilNextChange())
    },
    stop,
    get running() {
      return handle !== null
    },
    get shown() {
      return shown
    },
    // Where the number stands between whole numbers.
    get position() {
      return current
    },
  }
}
