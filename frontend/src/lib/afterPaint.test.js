import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { PAINT_FALLBACK_MS, afterNextPaint } from './afterPaint'

describe('afterNextPaint', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] })
  })
  afterEach(() => vi.useRealTimers())

  function watch() {
    const state = { resolved: false }
    afterNextPaint().then(() => {
      state.resolved = true
    })
    return state
  }

  test('resolves in a task after the next animation frame, not in the frame itself', async () => {
    const state = watch()
    await Promise.resolve()
    expect(state.resolved).toBe(false)
    // The frame runs (the fake frame clock ticks at 16 ms) and only queues the task.
    vi.advanceTimersToNextFrame()
    await Promise.resolve()
    expect(state.resolved).toBe(false)
    // The task after it (the fake clock runs a 0 ms timer 1 ms later).
    await vi.advanceTimersByTimeAsync(1)
    expect(state.resolved).toBe(true)
  })

  test('without a frame it still resolves, once the fallback has passed, and only once', async () => {
    const scope = {
      setTimeout: globalThis.setTimeout,
      clearTimeout: globalThis.clearTimeout,
      requestAnimationFrame: vi.fn(),
    }
    const resolved = vi.fn()
    afterNextPaint(scope).then(resolved)
    await vi.advanceTimersByTimeAsync(PAINT_FALLBACK_MS - 1)
    expect(resolved).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(resolved).toHaveBeenCalledTimes(1)
    // A frame that comes late changes nothing.
    scope.requestAnimationFrame.mock.calls[0][0]()
    await vi.advanceTimersByTimeAsync(PAINT_FALLBACK_MS)
    expect(resolved).toHaveBeenCalledTimes(1)
  })

  test('a frame before the fallback cancels the fallback', async () => {
    const state = watch()
    vi.advanceTimersToNextFrame()
    await vi.advanceTimersByTimeAsync(1)
    expect(state.resolved).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
  })
})
