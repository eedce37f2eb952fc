import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { useUnmountSignal } from './useUnmountSignal'
import { useZoomGuard } from './useZoomGuard'
import { useConfirm } from './useConfirm'
import { applyTheme, initialTheme, showTheme, useTheme } from './useTheme'
import { SETTINGS_KEY } from '../lib/settings'

// Mounts a component whose setup runs `use` and answers what it returned.
function withComposable(use) {
  let result
  const wrapper = mount(defineComponent({ setup: () => ((result = use()), () => h('div')) }))
  return { wrapper, result }
}

function controlWheel(target = window) {
  const event = new WheelEvent('wheel', { deltaY: -100, cancelable: true, bubbles: true })
  // The test DOM does not carry the modifier keys of a wheel event.
  Object.defineProperty(event, 'ctrlKey', { value: true })
  target.dispatchEvent(event)
  return event.defaultPrevented
}

describe('unmount signal', () => {
  it('aborts when the component unmounts, not before', () => {
    const { wrapper, result: signal } = withComposable(useUnmountSignal)
    expect(signal.aborted).toBe(false)
    wrapper.unmount()
    expect(signal.aborted).toBe(true)
  })
})

describe('zoom guard', () => {
  it('cancels Control + wheel from start until unmount', () => {
    const { wrapper, result: guard } = withComposable(useZoomGuard)
    expect(controlWheel()).toBe(false)
    guard.start()
    guard.start()
    expect(controlWheel()).toBe(true)
    wrapper.unmount()
    expect(controlWheel()).toBe(false)
  })

  it('started after its component is gone, it stays off', () => {
    const added = vi.spyOn(window, 'addEventListener')
    const { wrapper, result: guard } = withComposable(useZoomGuard)
    wrapper.unmount()
    guard.start()
    expect(added.mock.calls.filter(([type]) => type === 'wheel')).toEqual([])
    expect(controlWheel()).toBe(false)
    added.mockRestore()
  })
})

describe('theme', () => {
  let messages
  const onMessage = (event) => messages.push(event.data)
  beforeEach(() => {
    localStorage.clear()
    messages = []
    window.addEventListener('message', onMessage)
  })
  afterEach(() => {
    window.removeEventListener('message', onMessage)
    document.documentElement.className = ''
  })
  const settle = () => new Promise((r) => setTimeout(r, 0))
  const classes = () => [...document.documentElement.classList].sort()

  it('is one state: every user sees a change, the document shows it, the setting keeps it', async () => {
    const first = withComposable(useTheme).result
    const second = withComposable(useTheme).result
    applyTheme('dark')
    first.toggleTheme()
    await settle()
    expect([first.theme.value, second.theme.value, second.isLight.value]).toEqual(['light', 'light', true])
    expect(classes()).toEqual(['light-mode'])
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)).theme).toBe('light')
    expect(messages).toContainEqual({ changeTheme: true })

    second.toggleTheme()
    expect([first.theme.value, first.isLight.value]).toEqual(['dark', false])
    expect(classes()).toEqual(['dark'])
    expect(initialTheme()).toBe('dark')
  })

  it('shown at page start without being stored or announced; dark unless the setting says light', async () => {
    expect(initialTheme()).toBe('dark')
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ theme: 'light' }))
    expect(initialTheme()).toBe('light')
    localStorage.setItem(SETTINGS_KEY, '{}')
    await settle() // messages of earlier tests
    messages = []
    showTheme('light')
    await settle()
    expect(useTheme().theme.value).toBe('light')
    expect(classes()).toEqual(['light-mode'])
    expect(localStorage.getItem(SETTINGS_KEY)).toBe('{}')
    expect(messages).toEqual([])
  })
})

describe('a question before something is done', () => {
  it('runs the answer\'s own action once; a second answer runs nothing', () => {
    const { result: question } = withComposable(() => useConfirm(() => ({ name: 'cancel', text: 'Stop?' })))
    const done = []
    expect(question.dialog.value).toEqual({ name: 'cancel', text: 'Stop?', modelValue: false })
    question.ask(() => done.push('yes'), () => done.push('no'))
    expect(question.dialog.value.modelValue).toBe(true)
    question.answer(true)
    question.answer(true)
    question.ask(() => done.push('yes again'), () => done.push('no'))
    question.answer(false)
    question.ask(() => done.push('yes without no'))
    question.answer(false)
    expect(done).toEqual(['yes', 'no'])
    expect(question.open.value).toBe(false)
  })

  it('an answer that comes after the component has gone runs nothing', () => {
    const { wrapper, result: question } = withComposable(() => useConfirm())
    const done = []
    question.ask(() => done.push('yes'))
    wrapper.unmount()
    question.answer(true)
    expect(done).toEqual([])
  })
})
