import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { renderFirstScreens, firstScreenApp, THEMES } from './firstScreenRender'
import { showFirstScreen, releaseFirstScreen } from './lib/firstScreen'
import { setLocale, t } from './i18n'
import { LOCALES } from './lib/locales'
import { SETTINGS_KEY } from './lib/settings'
import { fakeRuntime } from './test/helpers'

let screens
let app = null
let warnings

beforeEach(async () => {
  // The notification list the shell asks for once its first frame is drawn.
  window.tarnwick = fakeRuntime({ GetUserNotificationList: () => [] })
  screens ??= await renderFirstScreens()
  localStorage.clear()
  // A new body each time, as each page start has (hydration leaves notes on a
  // teleport's target), as index.html's is: blanks around the root element.
  document.body.replaceWith(document.createElement('body'))
  document.body.innerHTML = '\n    <div id="app"></div>\n  '
  warnings = []
  const record = (...args) => warnings.push(args.map(String).join(' '))
  vi.spyOn(console, 'warn').mockImplementation(record)
  vi.spyOn(console, 'error').mockImplementation(record)
})
afterEach(async () => {
  app?.unmount()
  app = null
  vi.restoreAllMocks()
  await setLocale('en-US')
})

const CASES = LOCALES.flatMap(({ code }) => THEMES.map((theme) => ({ locale: code, theme })))

describe('the prerendered first screen', () => {
  it.each(CASES)('$locale, $theme: the start script hydrates it as it is, without a mismatch', async ({ locale, theme }) => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ language: locale, theme }))
    expect(showFirstScreen({ screens, hash: '' })).toBe(true)
    const root = document.getElementById('app')
    const before = root.innerHTML
    const tiles = [...root.querySelectorAll('.tile')]
    expect(tiles).toHaveLength(3)
    expect(root.querySelector('[data-test=tool-theme]').dataset.theme).toBe(theme)

    // As the start script does: the same choices, the router's first address
    // resolved, then the mount over the prerendered elements.
    app = await firstScreenApp(locale, theme)
    app.mount(root)
    releaseFirstScreen(root)
    expect(warnings.filter((w) => /hydrat|mismatch/i.test(w))).toEqual([])
    // The elements are the prerendered ones, now live.
    expect([...root.querySelectorAll('.tile')]).toEqual(tiles)
    expect(root.innerHTML).toBe(before)
    expect(root.querySelector('.title').textContent).toBe(t('action.title'))
    expect(root.inert).toBe(false)
  })

  it('carries every language in its own texts, each theme in its own look', () => {
    const titles = new Set()
    for (const { code } of LOCALES) {
      const dark = screens[code].dark.app
      const light = screens[code].light.app
      // Teleported parts are outside the inert root element: none may be an element.
      for (const theme of THEMES) {
        const holder = document.createElement('div')
        for (const markup of Object.values(screens[code][theme].teleports)) holder.insertAdjacentHTML('beforeend', markup)
        expect(holder.children).toHaveLength(0)
      }
      expect(dark).not.toBe(light)
      expect(light).toMatch(/class="app-layout light-mode"/)
      expect(dark).not.toMatch(/light-mode/)
      titles.add(dark.match(/<h2 class="title"[^>]*>(.*?)<\/h2>/)[1])
    }
    expect(titles.size).toBe(LOCALES.length)
  })
})
