import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import UsageGauge from './UsageGauge.vue'
import { GAUGE_COLOURS } from '../../lib/usage'
import { arcLength, moveMs } from '../../lib/dial'

// Display frames, the timers that wait for the next change and the clock they
// read are the test's: vi.advanceTimersByTime runs what falls due.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout', 'performance'] })
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const gauge = (props) => mount(UsageGauge, { props: { label: 'CPU Usage', ...props } })
const number = (w) => w.get('[data-test=gauge-number]').text()
const shownNumber = (w) => Number(number(w).replace('%', ''))
const offset = (w) => Number(w.get('[data-test=gauge-bar]').attributes('stroke-dashoffset'))
// The part of the arc drawn, 0 to 100.
const drawn = (w) => 100 * (1 - offset(w) / arcLength())

function reduceMotion(reduce) {
  vi.spyOn(window, 'matchMedia').mockImplementation((query) => ({
    matches: reduce && query === '(prefers-reduced-motion: reduce)',
    media: query,
    addEventListener() {},
    removeEventListener() {},
  }))
}

describe('usage dial', () => {
  it.each([
    [42, '42'],
    [42.6, '43'],
    [0, '0'],
    [100, '100'],
    [-5, '0'],
    [250, '100'],
    [NaN, '0'],
  ])('value %s is a meter from 0 to 100 at %s', (value, now) => {
    const w = gauge({ value })
    const meter = w.get('[role=meter]')
    expect(meter.attributes()).toMatchObject({
      'aria-valuemin': '0',
      'aria-valuemax': '100',
      'aria-valuenow': now,
      'aria-label': 'CPU Usage',
      'data-value': now,
    })
    w.unmount()
  })

  it('the number counts up to the value with "%", the arc with it, and then no frame is asked for', async () => {
    const w = gauge({ value: 0 })
    expect(number(w)).toBe('0%')
    expect(drawn(w)).toBeCloseTo(0, 2)
    await w.setProps({ value: 64 })
    expect(vi.getTimerCount()).toBe(1)
    vi.advanceTimersByTime(100)
    await w.vm.$nextTick()
    const midway = shownNumber(w)
    expect(midway).toBeGreaterThan(0)
    expect(midway).toBeLessThan(64)
    expect(drawn(w)).toBeCloseTo(midway, 2)
    vi.advanceTimersByTime(moveMs(0, 64))
    await w.vm.$nextTick()
    expect(number(w)).toBe('64%')
    expect(drawn(w)).toBeCloseTo(64, 2)
    expect(vi.getTimerCount()).toBe(0)
    w.unmount()
  })

  it('a move of two points is over in its short time', async () => {
    const w = gauge({ value: 40 })
    vi.advanceTimersByTime(moveMs(0, 40))
    await w.setProps({ value: 42 })
    vi.advanceTimersByTime(moveMs(40, 42) + 17)
    await w.vm.$nextTick()
    expect(number(w)).toBe('42%')
    expect(vi.getTimerCount()).toBe(0)
    w.unmount()
  })

  it('an unchanged value asks for no frame', async () => {
    const w = gauge({ value: 30 })
    vi.advanceTimersByTime(1000)
    await w.setProps({ value: 30, label: 'Memory Usage' })
    expect(vi.getTimerCount()).toBe(0)
    expect(w.get('[role=meter]').attributes('aria-label')).toBe('Memory Usage')
    w.unmount()
  })

  it('with reduced motion the number shows the value at once, without a frame', async () => {
    reduceMotion(true)
    const w = gauge({ value: 0 })
    await w.setProps({ value: 77 })
    expect(number(w)).toBe('77%')
    expect(drawn(w)).toBeCloseTo(77, 2)
    expect(vi.getTimerCount()).toBe(0)
    w.unmount()
  })

  it('a move wakes only for each number it shows on the way', async () => {
    const frame = vi.spyOn(window, 'requestAnimationFrame')
    const timer = vi.spyOn(window, 'setTimeout')
    const w = gauge({ value: 20 })
    vi.advanceTimersByTime(moveMs(0, 20) + 17)
    frame.mockClear()
    timer.mockClear()
    await w.setProps({ value: 24 })
    vi.advanceTimersByTime(moveMs(20, 24) + 17)
    await w.vm.$nextTick()
    expect(number(w)).toBe('24%')
    // 21, 22, 23, 24 and the end of the move; a frame loop would ask for about 15.
    expect(frame.mock.calls.length + timer.mock.calls.length).toBeLessThanOrEqual(5)
    expect(vi.getTimerCount()).toBe(0)
    w.unmount()
  })

  it('unmounted while counting, it leaves no frame behind', async () => {
    const w = gauge({ value: 0 })
    await w.setProps({ value: 90 })
    vi.advanceTimersByTime(50)
    expect(vi.getTimerCount()).toBe(1)
    w.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })

  it.each(['dark', 'light'])('draws in the %s colours', (theme) => {
    const w = gauge({ value: 50, theme })
    const style = w.get('[role=meter]').element.style
    const c = GAUGE_COLOURS[theme]
    expect(['track', 'bar', 'value'].map((k) => style.getPropertyValue(`--dial-${k}`))).toEqual([c.track, c.bar, c.value])
    w.unmount()
  })
})
