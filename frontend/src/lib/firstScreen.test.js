import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { firstScreenKey, opensOnFirstScreen, prerenderedScreen, releaseFirstScreen, showFirstScreen, startScript } from './firstScreen'
import { SETTINGS_KEY } from './settings'
import { LOCALES } from './locales'
import { initialLanguage, initialTheme, showTheme } from '../appearance'
import { setLocale, t } from '../i18n'
import { texts } from '../test/texts'

// Stand-in screens: each names its language and theme.
const screens = Object.fromEntries(LOCALES.map(({ code }) => [code, { dark: { app: `<p>${code} dark</p>` }, light: { app: `<p>${code} light</p>`, teleports: { body: '<!--anchor-->' } } }]))

function setBrowserLanguage(code) {
  Object.defineProperty(window.navigator, 'language', { value: code, configurable: true })
}

beforeEach(() => {
  localStorage.clear()
  document.body.innerHTML = '<div id="app"></div>'
  document.documentElement.className = ''
  delete document.documentElement.dataset.locale
})
afterEach(async () => {
  setBrowserLanguage('en-US')
  await setLocale('en-US')
})

// Stored settings (the raw entry) and the web view's language, and the catalogue
// and theme the page starts with.
const STARTS = [
  { stored: null, browser: 'en-US', locale: 'en-US', theme: 'dark' },
  { stored: null, browser: 'ja-JP', locale: 'ja-JP', theme: 'dark' },
  { stored: null, browser: 'de-DE', locale: 'en-US', theme: 'dark' },
  { stored: null, browser: '', locale: 'en-US', theme: 'dark' },
  { stored: '{}', browser: 'ko-KR', locale: 'ko-KR', theme: 'dark' },
  { stored: '{"language":"zh-TW"}', browser: 'ja-JP', locale: 'zh-TW', theme: 'dark' },
  { stored: '{"language":"zh-CN","theme":"light"}', browser: 'en-US', locale: 'zh-CN', theme: 'light' },
  { stored: '{"language":"fr-FR","theme":"light"}', browser: 'ja-JP', locale: 'en-US', theme: 'light' },
  { stored: '{"language":"","theme":"dark"}', browser: 'zh-CN', locale: 'zh-CN', theme: 'dark' },
  { stored: '{"theme":"sepia"}', browser: 'ko-KR', locale: 'ko-KR', theme: 'dark' },
  { stored: '{"language":"ja-JP"', browser: 'ko-KR', locale: 'ko-KR', theme: 'dark' },
  { stored: '["ja-JP"]', browser: 'zh-TW', locale: 'zh-TW', theme: 'dark' },
]

describe('the first screen before the start script', () => {
  it.each(STARTS)('stored $stored, web view $browser: the screen of the language and theme the start shows', async ({ stored, browser, locale, theme }) => {
    if (stored !== null) localStorage.setItem(SETTINGS_KEY, stored)
    setBrowserLanguage(browser)

    expect(showFirstScreen({ screens, hash: '' })).toBe(true)
    const root = document.getElementById('app')
    const shownTheme = theme === 'light' ? 'light' : 'dark'
    expect(root.innerHTML).toBe(`<p>${locale} ${shownTheme}</p>`)
    expect(document.body.firstChild.nodeType === Node.COMMENT_NODE).toBe(shownTheme === 'light')
    const marks = { className: document.documentElement.className, locale: document.documentElement.dataset.locale }

    // The start script's own choice, through the page's catalogue: the same key,
    // the same catalogue's texts, the same marks on the document.
    const language = initialLanguage()
    expect(prerenderedScreen(root)).toBe(firstScreenKey(language, initialTheme()))
    document.documentElement.className = ''
    await setLocale(language)
    showTheme(initialTheme())
    expect(t('action.title')).toBe(texts(locale).action.title)
    expect({ className: document.documentElement.className, locale: document.documentElement.dataset.locale }).toEqual(marks)
  })

  it('shows nothing but the marks when the page opens elsewhere than the first step', () => {
    localStorage.setItem(SETTINGS_KEY, '{"language":"ja-JP","theme":"light"}')
    for (const hash of ['#/overview', '#/environment-product', '#/html-layout?url=x']) {
      expect(showFirstScreen({ screens, hash })).toBe(false)
      const root = document.getElementById('app')
      expect(root.innerHTML).toBe('')
      expect(root.inert).toBe(false)
      expect(prerenderedScreen(root)).toBe('')
    }
    expect(document.documentElement.className).toBe('light-mode')
    expect(document.documentElement.dataset.locale).toBe('ja-JP')
    for (const hash of ['', '#', '#/', '#/action']) expect(opensOnFirstScreen(hash)).toBe(true)
  })

  it('keeps the prerendered screen inert until the start releases it', () => {
    expect(showFirstScreen({ screens: { 'en-US': { dark: { app: '<button type="button">Go</button>' } } }, hash: '#/' })).toBe(true)
    const root = document.getElementById('app')
    expect(root.inert).toBe(true)
    releaseFirstScreen(root)
    expect(root.inert).toBe(false)
    expect(prerenderedScreen(root)).toBe('')
  })

  it('starts the start script after the next painted frame, or at once without a prerendered screen', async () => {
    const frames = []
    const scope = { setTimeout: globalThis.setTimeout.bind(globalThis), clearTimeout: globalThis.clearTimeout.bind(globalThis), requestAnimationFrame: (f) => frames.push(f) }
    // Records the scripts added instead of loading them.
    const added = []
    const doc = { createElement: (tag) => ({ tag }), head: { append: (element) => added.push(element) } }
    const scripts = () => added.map((s) => s.src)
    startScript(doc, './assets/now.js', { afterPaint: false, scope })
    expect(scripts()).toEqual(['./assets/now.js'])
    startScript(doc, './assets/later.js', { afterPaint: true, scope })
    await Promise.resolve()
    expect(scripts()).toEqual(['./assets/now.js'])
    frames.shift()()
    await new Promise((resolve) => globalThis.setTimeout(resolve, 0))
    await Promise.resolve()
    expect(scripts()).toEqual(['./assets/now.js', './assets/later.js'])
    expect(added).toEqual([
      { tag: 'script', type: 'module', crossOrigin: '', src: './assets/now.js' },
      { tag: 'script', type: 'module', crossOrigin: '', src: './assets/later.js' },
    ])
  })
})
