import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { OVERLAY_BACKGROUND, showLoading, withLoading } from './loading'
import { toastError, toastSuccess } from './toast'
import { settle, waitUntil } from '../../test/helpers'

afterEach(() => {
  document.body.innerHTML = ''
})

const overlay = () => document.querySelector('.el-loading-mask.is-fullscreen')
// The kit fades the overlay out (a leave transition), then hides and removes it.
const overlayShown = () =>
  overlay() !== null && overlay().style.display !== 'none' && !/-leave-/.test(overlay().className)

describe('loading overlay', () => {
  it('covers the window with the text until closed', async () => {
    const close = showLoading("We're loading the page for you. Please wait...")
    await nextTick()
    expect(overlay()).not.toBeNull()
    expect(overlay().textContent).toContain("We're loading the page for you. Please wait...")
    expect(overlay().style.backgroundColor.replace(/\s/g, '')).toBe(OVERLAY_BACKGROUND.replace(/\s/g, ''))
    close()
    await waitUntil(() => !overlayShown())
  })

  it('closed in the tick it opened, it neither shows nor takes a click', async () => {
    const close = showLoading('brief')
    close()
    await nextTick()
    await settle()
    expect(overlayShown()).toBe(false)
    if (overlay()) expect(overlay().style.pointerEvents).toBe('none')
  })

  it('lets clicks through while it fades out', async () => {
    const close = showLoading('fading')
    await waitUntil(() => overlayShown())
    close()
    expect(overlay().style.pointerEvents).toBe('none')
    await waitUntil(() => !overlayShown())
  })

  it('closes when the awaited call is rejected as well', async () => {
    let reject
    const call = new Promise((_, r) => (reject = r))
    const pending = withLoading('wait', call)
    await waitUntil(() => overlayShown())
    reject(new Error('no'))
    await expect(pending).rejects.toThrow('no')
    await waitUntil(() => !overlayShown())
  })
})

describe('the overlay and the keyboard', () => {
  it('takes the focus from the page, holds it, leaves the page inert, and gives it back when it closes', async () => {
    document.body.innerHTML = '<div id="app"><button id="go">Continue</button><input id="field"></div>'
    const go = document.getElementById('go')
    let pressed = 0
    go.addEventListener('keydown', () => pressed++)
    document.addEventListener('keydown', () => pressed++)
    go.focus()
    const close = showLoading('checking')
    await waitUntil(() => overlayShown())
    expect(document.activeElement).toBe(overlay())
    expect(document.getElementById('app').inert).toBe(true)
    // Enter, Space and Tab pressed now reach nothing behind it.
    for (const key of ['Enter', ' ', 'Tab']) {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
      document.activeElement.dispatchEvent(event)
      expect(event.defaultPrevented, key).toBe(true)
    }
    expect(pressed).toBe(0)
    // A second use keeps it; only the last close gives the focus back.
    const closeSecond = showLoading('again')
    close()
    expect(document.activeElement).toBe(overlay())
    closeSecond()
    expect(document.getElementById('app').inert).toBe(false)
    expect(document.activeElement).toBe(go)
  })
})

describe('overlapping overlays', () => {
  const text = () => overlay()?.querySelector('.el-loading-text')?.textContent

  it('stay until the last one closes, each closing only its own', async () => {
    const closeFirst = showLoading('first')
    const closeSecond = showLoading('second')
    await nextTick()
    expect(document.querySelectorAll('.el-loading-mask.is-fullscreen')).toHaveLength(1)
    expect(text()).toBe('second')
    closeFirst()
    closeFirst()
    await settle()
    expect(overlayShown()).toBe(true)
    expect(text()).toBe('second')
    closeSecond()
    await waitUntil(() => !overlayShown())
  })

  it('show the text of the newest one still open', async () => {
    const closeFirst = showLoading('first')
    const closeSecond = showLoading('second')
    closeSecond()
    await settle()
    expect(overlayShown()).toBe(true)
    expect(text()).toBe('first')
    closeFirst()
    await waitUntil(() => !overlayShown())
    // A later one opens afresh.
    const closeThird = showLoading('third')
    await waitUntil(() => overlayShown() && text() === 'third')
    closeThird()
    await waitUntil(() => !overlayShown())
  })

  it('with a call that settles while another waits', async () => {
    let finish
    const slow = withLoading('slow', new Promise((r) => (finish = r)))
    await waitUntil(() => overlayShown())
    await withLoading('quick', Promise.resolve(1))
    await settle()
    expect(overlayShown()).toBe(true)
    expect(text()).toBe('slow')
    finish(2)
    expect(await slow).toBe(2)
    await waitUntil(() => !overlayShown())
  })
})

describe('toasts', () => {
  it('shows title and message; several stand at once', async () => {
    toastSuccess('Success', 'Administrator password is correct!')
    toastError('Error', 'Administrator password is invalid!')
    // The kit's notification comes with the first toast.
    await waitUntil(() => document.querySelectorAll('.el-notification').length === 2)
    const shown = [...document.querySelectorAll('.el-notification')]
    expect(shown).toHaveLength(2)
    expect(shown[0].textContent).toContain('Administrator password is correct!')
    expect(shown[1].textContent).toContain('Error')
    // Above the dialog backdrop (3000).
    for (const el of shown) expect(Number(el.style.zIndex)).toBeGreaterThan(3000)
  })
})
