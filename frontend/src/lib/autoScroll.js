// Follows the end of a log area while the user has not scrolled away from it.

export const BOTTOM_SLACK = 32

export function isAtBottom(el) {
  return el.scrollTop + el.clientHeight + BOTTOM_SLACK >= el.scrollHeight
}

// `follow()` may be called for every piece of output: the area is scrolled at most
// once per display frame, and only while it was at the bottom.
export function createAutoScroll(getElement, requestFrame = (cb) => window.requestAnimationFrame(cb)) {
  let atBottom = true
  let scheduled = false
  return {
    get atBottom() {
      return atBottom
    },
    onScroll() {
      const el = getElement()
      if (el) atBottom = isAtBottom(el)
    },
    follow() {
      if (!atBottom || scheduled) return
      scheduled = true
      requestFrame(() => {
        scheduled = false
        const el = getElement()
        if (el && atBottom) el.scrollTop = el.scrollHeight
      })
    },
    reset() {
      atBottom = true
    },
  }
}
