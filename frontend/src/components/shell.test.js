import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import App from '../App.vue'
import { createAppStore } from '../store'
import { i18n, setLocale } from '../i18n'
import { appRouter, fakeRuntime, settle, waitUntil } from '../test/helpers'
import { SETTINGS_KEY } from '../lib/settings'
import { texts } from '../test/texts'
import { useTheme } from '../composables/useTheme'

const ja = texts('ja-JP')

let messages
let current = null
function onMessage(event) {
  messages.push(event.data)
}

function setBrowserLanguage(code) {
  Object.defineProperty(window.navigator, 'language', { value: code, configurable: true })
}

async function startPage({ operations = { GetVersion: () => 'v1.0.13' } } = {}) {
  const rt = (window.tarnwick = fakeRuntime(operations))
  const store = createAppStore()
  const router = appRouter(store)
  // As the page start does: the stored language, else the web view's.
  const stored = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '{}')
  await setLocale(stored.language || navigator.language)
  router.push('/')
  await router.isReady()
  const wrapper = mount(App, { attachTo: document.body, global: { plugins: [store, router, i18n, ElementPlus] } })
  await settle(10)
  current = wrapper
  return { rt, store, router, wrapper }
}

const stepTexts = (wrapper) => wrapper.findAll('[data-test=side-menu] .step-text').map((s) => s.text())
const settings = () => JSON.parse(localStorage.getItem(SETTINGS_KEY))
const translationEvents = (rt) => rt.emitted.filter(([name]) => name === 'sendTranslationSetting')

// As the pointer does: coming over the globe builds the menu, entering it opens
// the menu (after the hover delay).
async function openLanguageMenu(wrapper) {
  const globe = wrapper.get('[data-test=tool-language]')
  await globe.trigger('pointerover')
  // The menu's code comes in a chunk of its own.
  await waitUntil(() => wrapper.findComponent({ name: 'ElDropdown' }).exists(), 15000)
  await globe.trigger('mouseenter')
  const items = () => [...document.querySelectorAll('.el-dropdown-menu__item[data-locale]')]
  await waitUntil(() => items().length > 0, 15000)
  return items()
}

beforeEach(() => {
  localStorage.clear()
  messages = []
  window.addEventListener('message', onMessage)
  vi.spyOn(console, 'error').mockImplementation(() => {})
  setBrowserLanguage('de-DE')
})
afterEach(() => {
  if (current) current.unmount()
  current = null
  window.removeEventListener('message', onMessage)
  delete window.tarnwick
  document.body.innerHTML = ''
  document.documentElement.className = ''
  vi.restoreAllMocks()
})

describe('shell screen', () => {
  it('first start without settings and with a browser language without catalogue: English, stored and sent', async () => {
    const { rt, wrapper } = await startPage()
    expect(stepTexts(wrapper)).toEqual(['ACTION SELECTION', 'SPECIFY ENVIRONMENT', 'DOWNLOAD RESOURCES', 'FLASH ON DEVICE'])
    expect(settings()).toEqual({ language: 'de-DE', theme: 'dark' })
    expect(translationEvents(rt)).toEqual([['sendTranslationSetting', 'de-DE']])
    const items = await openLanguageMenu(wrapper)
    expect(items.map((i) => i.textContent.trim())).toEqual(['English', '繁體中文', '簡體中文', '日本語', '한국어'])
    expect(items.filter((i) => i.dataset.current === 'true')).toEqual([])
    expect(wrapper.get('[data-test=foot-line]').text()).toBe('Version v1.0.13 © 2025 QOR-Linux. All rights reserved.')
    expect(wrapper.get('[data-test=app-layout]').classes()).not.toContain('light-mode')
  })

  it('starts in the stored language and theme and marks that language', async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ language: 'ko-KR', theme: 'light' }))
    const { rt, wrapper } = await startPage()
    expect(stepTexts(wrapper)[0]).toBe('작업 선택')
    expect(wrapper.get('[data-test=app-layout]').classes()).toContain('light-mode')
    expect(translationEvents(rt)).toEqual([['sendTranslationSetting', 'ko-KR']])
    const items = await openLanguageMenu(wrapper)
    expect(items.filter((i) => i.dataset.current === 'true').map((i) => i.dataset.locale)).toEqual(['ko-KR'])
  })

  it('choosing Japanese retranslates the shell, stores it, tells the screens and sends it once', async () => {
    const { rt, wrapper } = await startPage()
    messages = []
    const items = await openLanguageMenu(wrapper)
    const japanese = items.find((i) => i.dataset.locale === 'ja-JP')
    japanese.click()
    // The catalogue arrives in a chunk of its own.
    await waitUntil(() => stepTexts(wrapper)[0] === ja['side-menu']['action-page'], 15000)
    expect(stepTexts(wrapper)).toEqual([
      ja['side-menu']['action-page'],
      ja['side-menu']['environment-page'],
      ja['side-menu']['download-page'],
      ja['side-menu']['flash-page'],
    ])
    expect(wrapper.find('[data-test=side-menu] .step-number').text()).toBe(`${ja['side-menu'].step} 01`)
    expect(settings().language).toBe('ja-JP')
    expect(translationEvents(rt)).toEqual([
      ['sendTranslationSetting', 'de-DE'],
      ['sendTranslationSetting', 'ja-JP'],
    ])
    expect(messages).toContainEqual({ changeLan: true })
    const marked = (await openLanguageMenu(wrapper)).filter((i) => i.dataset.current === 'true')
    expect(marked.map((i) => i.dataset.locale)).toEqual(['ja-JP'])
  })

  it('the theme toggle switches light and dark, stores the theme and tells the screens', async () => {
    const { wrapper } = await startPage()
    const toggle = wrapper.get('[data-test=tool-theme]')
    expect(toggle.attributes('data-theme')).toBe('dark')
    messages = []
    await toggle.trigger('click')
    await settle()
    expect(wrapper.get('[data-test=app-layout]').classes()).toContain('light-mode')
    expect(useTheme().theme.value).toBe('light')
    expect(document.documentElement.classList.contains('light-mode')).toBe(true)
    expect(settings().theme).toBe('light')
    expect(messages).toEqual([{ changeTheme: true }])
    await toggle.trigger('click')
    expect(wrapper.get('[data-test=app-layout]').classes()).not.toContain('light-mode')
    expect(settings().theme).toBe('dark')
  })

  it('the leave button is disabled and does nothing', async () => {
    const { rt, router, wrapper } = await startPage()
    const callsBefore = rt.calls.length
    const leave = wrapper.get('[data-test=tool-leave]')
    expect(leave.attributes('disabled')).toBeDefined()
    leave.element.click()
    await settle()
    expect(router.currentRoute.value.name).toBe('action')
    expect(rt.calls.length).toBe(callsBefore)
  })

  it('cancels Control + wheel while mounted, and only that', async () => {
    const { wrapper } = await startPage()
    const wheel = (ctrlKey) => {
      const event = new WheelEvent('wheel', { ctrlKey, deltaY: -100, cancelable: true, bubbles: true })
      // The test DOM does not carry the modifier keys of a wheel event.
      Object.defineProperty(event, 'ctrlKey', { value: ctrlKey })
      document.body.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect(wheel(true)).toBe(true)
    expect(wheel(false)).toBe(false)
    wrapper.unmount()
    current = null
    expect(wheel(true)).toBe(false)
  })

  it('leaving the shell while its start-up calls are pending leaves no zoom guard behind', async () => {
    let answerVersion
    const { router, wrapper } = await startPage({
      operations: { GetVersion: () => new Promise((resolve) => (answerVersion = resolve)) },
    })
    // The page viewer has no zoom guard of its own (the dashboard has one).
    await router.push({ name: 'html-layout', query: { url: 'https://example.invalid/report.html' } })
    await waitUntil(() => wrapper.find('[data-test=html-layout]').exists())
    expect(wrapper.find('[data-test=app-layout]').exists()).toBe(false)
    answerVersion('v1.0.13')
    await settle(10)
    const event = new WheelEvent('wheel', { deltaY: -100, cancelable: true, bubbles: true })
    Object.defineProperty(event, 'ctrlKey', { value: true })
    document.body.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(false)
  })

  it('names its icon buttons in the page language', async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ language: 'ja-JP' }))
    const { wrapper } = await startPage()
    expect(wrapper.get('[data-test=tool-leave]').attributes('aria-label')).toBe(ja.a11y.leave)
    expect(wrapper.get('[data-test=tool-notifications]').attributes('aria-label')).toBe(ja['notification-panel'].title)
    expect(wrapper.get('[data-test=tool-theme]').attributes('aria-label')).toBe(ja.overview.menu.theme)
  })

  it('stays usable when the version cannot be read', async () => {
    const { wrapper } = await startPage({ operations: { GetVersion: () => Promise.reject('no window') } })
    // The version label, the (empty) version, a blank and the notice.
    expect(wrapper.get('[data-test=foot-line]').text()).toBe('Version  © 2025 QOR-Linux. All rights reserved.')
    expect(stepTexts(wrapper)).toHaveLength(4)
  })

  it('the step indicator follows the action and the current step page', async () => {
    const { store, router, wrapper } = await startPage()
    await wrapper.get('[data-action=build]').trigger('click')
    await waitUntil(() => wrapper.find('[data-screen=environment]').exists())
    expect(router.currentRoute.value.name).toBe('environment-product')
    const steps = () => wrapper.findAll('[data-test=side-menu] .step')
    expect(steps().map((s) => s.attributes('data-step'))).toEqual(['action', 'environment', 'build', 'flash'])
    expect(steps().filter((s) => s.classes('selected')).map((s) => s.attributes('data-step'))).toEqual(['environment'])
    expect(steps()[0].attributes('style')).toContain('calc(25% - 12px)')

    store.commit('SET_ACTION', 'custom-build')
    await settle()
    expect(steps().map((s) => s.attributes('data-step'))).toEqual(['action', 'environment', 'modules', 'build', 'flash'])
    expect(steps().filter((s) => s.classes('selected')).map((s) => s.attributes('data-step'))).toEqual(['environment'])
    expect(steps()[0].attributes('style')).toContain('calc(20% - 12px)')

    await router.push({ name: 'modules' })
    await waitUntil(() => wrapper.find('[data-screen=modules]').exists())
    expect(router.currentRoute.value.name).toBe('modules')
    expect(steps().filter((s) => s.classes('selected')).map((s) => s.attributes('data-step'))).toEqual(['modules'])
  })
})
