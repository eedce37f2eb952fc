import { describe, expect, it } from 'vitest'
import { createAutoScroll, isAtBottom } from './autoScroll'

// A log area of 1000 px content in a 200 px window.
function area(scrollTop) {
  return { scrollTop, clientHeight: 200, scrollHeight: 1000 }
}

function frames() {
  const queue = []
  return { request: (cb) => queue.push(cb), run: () => queue.splice(0).forEach((cb) => cb()), queue }
}

describe('auto-scroll', () => {
  it.each([
    [800, true],
    [768, true],
    [767, false],
    [0, false],
  ])('at offset %i the area is at the bottom: %s', (top, expected) => {
    expect(isAtBottom(area(top))).toBe(expected)
  })

  it('follows the end at most once per frame while at the bottom', () => {
    const el = area(800)
    const f = frames()
    const scroll = createAutoScroll(() => el, f.request)
    el.scrollHeight = 1200
    scroll.follow()
    scroll.follow()
    scroll.follow()
    expect(f.queue).toHaveLength(1)
    f.run()
    expect(el.scrollTop).toBe(1200)
    scroll.follow()
    expect(f.queue).toHaveLength(1)
  })

  it('keeps the place of a user who scrolled up, and follows again near the end', () => {
    const el = area(800)
    const f = frames()
    const scroll = createAutoScroll(() => el, f.request)
    el.scrollTop = 300
    scroll.onScroll()
    el.scrollHeight = 1500
    scroll.follow()
    f.run()
    expect(el.scrollTop).toBe(300)
    el.scrollTop = 1500 - 200 - 20
    scroll.onScroll()
    scroll.follow()
    f.run()
    expect(el.scrollTop).toBe(1500)
  })

  it('passes over the report of its own scroll, even when the area grew meanwhile', () => {
    const el = area(800)
    const f = frames()
    const scroll = createAutoScroll(() => el, f.request)
    el.scrollHeight = 1200
    scroll.follow()
    f.run()
    expect(el.scrollTop).toBe(1200)
    el.scrollHeight = 1600 // 400 px more before the browser reports the scroll to 1200
    scroll.onScroll()
    expect(scroll.atBottom).toBe(true)
    // The next report is the user's again.
    el.scrollTop = 600
    scroll.onScroll()
    expect(scroll.atBottom).toBe(false)
  })

  it('starts at the bottom', () => {
    expect(createAutoScroll(() => null, () => {}).atBottom).toBe(true)
  })
})
