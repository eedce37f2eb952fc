// The test DOM has no layout, so a log area gets the geometry and the scroll
// behaviour of a browser's: LINE px rows in a VIEW px window; a changed scroll
// position, whoever changed it, is reported by a "scroll" event at the next
// rendering update, before that update's animation frame callbacks run; content
// that shrinks pulls the position back to its new end. `rows(el)` counts the
// rows the area's content takes.
import { vi } from 'vitest'

export const LINE = 20
export const VIEW = 200

export function browserLikeArea(el, rows) {
  let top = 0
  let reportDue = false
  const height = () => rows(el) * LINE
  const maxTop = () => Math.max(0, height() - VIEW)
  const moveTo = (value) => {
    const next = Math.min(Math.max(0, Math.round(value)), maxTop())
    if (next !== top) reportDue = true
    top = next
  }
  Object.defineProperty(el, 'clientHeight', { get: () => VIEW })
  Object.defineProperty(el, 'scrollHeight', { get: () => Math.max(VIEW, height()) })
  Object.defineProperty(el, 'scrollTop', { get: () => top, set: moveTo })

  const callbacks = []
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => callbacks.push(cb))
  return {
    get top() {
      return top
    },
    maxTop,
    // The user drags the scroll bar or turns the wheel.
    userScrollTo: moveTo,
    // A layout forced by a script: a shrunk area pulls the position to its new end.
    layout: () => moveTo(top),
    // One rendering update: scroll steps, then animation frame callbacks.
    frame() {
      moveTo(top)
      if (reportDue) {
        reportDue = false
        el.dispatchEvent(new Event('scroll'))
      }
      callbacks.splice(0).forEach((cb) => cb(performance.now()))
    },
  }
}
