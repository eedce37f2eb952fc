// Follows the end of a log area while the user has not scrolled away from it.

export const BOTTOM_SLACK = 32

export function isAtBottom(el) {
  return el.scrollTop + el.clientHeight + BOTTOM_SLACK >= el.scrollHeight
}

// `follow()` may be called for every piece of output: the area is scrolled at most
// once per display frame, and only while it was at the bottom.
//
// Only the user's scrolls decide whether the area is at the bottom. The browser
// reports a scroll at its next rendering update, and output that arrived in
// between has made the area taller; judged by its position then, the follower's
// own scroll would look like a user who scrolled up. So a scroll report that
// finds the area where the follower put it is the follower's and is passed over.
export function createAutoScroll(getElement, requestFrame = (cb) => window.requestAnimationFrame(cb)) {
  let atBottom = true
  let scheduled = false
  let ownTop = null // where the follower last put the area, until the report of it
  return {
    get atBottom() {
      return atBottom
    },
    onScroll() {
      const el = getElement()
      if (!el) return
      const own = ownTop !== null && Math.abs(el.scrollTop - ownTop) < 1
      ownTop = null
      if (!own) atBottom = isAtBottom(el)
    },
    follow() {
      if (!atBottom || scheduled) return
      scheduled = true
      requestFrame(() => {
        scheduled = false
        const el = getElement()
        if (!el || !atBottom) return
        el.scrollTop = el.scrollHeight
        ownTop = el.scrollTop
      })
    },
    reset() {
      atBottom = true
      ownTop = null
    },
  }
}
