import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import UsageGauge from './UsageGauge.vue'
import { GAUGE_COLOURS } from '../../lib/usage'
import { arcLength, moveMs } from '../../lib/dial'

// Display frames and the clock they read are the test's: vi.advanceTimersByTime
// runs the frames that fall due.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] })
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const gauge = (props) => mount(UsageGauge, { props: { label: 'CPU Usage', ...props } })
const number = (w) => w.get('[data-test=gauge-number]').text()
const offset = (w) => Number(w.get('[data-test=gauge-bar]').element.style.strokeDashoffset)
const transitionMs = (w) => w.get('[role=meter]').element.style.getPropertyValue('--dial-duration')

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

  it('the number counts up to the value with "%" and then asks for no more frames', async () => {
    const w = gauge({ value: 0 })
    expect(number(w)).toBe('0%')
    await w.setProps({ value: 64 })
    expect(vi.getTimerCount()).toBe(1)
    vi.advanceTimersByTime(100)
    await w.vm.$nextTick()
    const midway = Number(number(w).replace('%', ''))
    expect(midway).toBeGreaterThan(0)
    expect(midway).toBeLessThan(64)
    vi.advanceTimersByTime(1000)
    await w.vm.$nextTick()
    expect(number(w)).toBe('64%')
    expect(vi.getTimerCount()).toBe(0)
    // The arc is set to its end at once; its transition draws the way there.
    expect(offset(w)).toBeCloseTo(arcLength() * 0.36, 2)
    w.unmount()
  })

  it('a short move is short for the arc and the number alike', async () => {
    const w = gauge({ value: 40 })
    vi.advanceTimersByTime(1000)
    await w.setProps({ value: 42 })
    expect(transitionMs(w)).toBe(`${moveMs(40, 42)}ms`)
    vi.advanceTimersByTime(moveMs(40, 42) + 20)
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
    expect(vi.getTimerCount()).toBe(0)
    expect(transitionMs(w)).toBe('0ms')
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
    const [track, bar] = w.findAll('path')
    const c = GAUGE_COLOURS[theme]
    expect(track.attributes('stroke')).toBe(c.track)
    expect(bar.attributes('stroke')).toBe(c.bar)
    expect(w.get('[data-test=gauge-number]').element.style.color).toBe(c.value)
    w.unmount()
  })
})
