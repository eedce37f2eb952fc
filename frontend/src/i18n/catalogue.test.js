import { describe, expect, it } from 'vitest'
import { createCatalogue, currentLocale, setLocale, t, widgetLocale } from './index'
import enWidgets from 'element-plus/es/locale/lang/en'
import jaWidgets from 'element-plus/es/locale/lang/ja'
import { LOCALES } from '../lib/locales'
import { FIXED_TEXTS } from '../lib/texts'
import { texts } from '../test/texts'

function flatten(tree, prefix = '', out = {}) {
  for (const [name, value] of Object.entries(tree)) {
    if (value !== null && typeof value === 'object') flatten(value, `${prefix}${name}.`, out)
    else out[prefix + name] = value
  }
  return out
}

// Every shipped catalogue, by language code, compiled as the page gets it.
const messages = Object.fromEntries(
  Object.entries(import.meta.glob('./*.json', { eager: true, import: 'default' })).map(([file, tree]) => [
    file.slice(2, -5),
    tree,
  ]),
)
// Their texts as written.
const flat = Object.fromEntries(Object.keys(messages).map((code) => [code, flatten(texts(code))]))
const codes = LOCALES.map((l) => l.code)
// English is the reference: every language holds exactly its keys.
const requiredKeys = Object.keys(flat['en-US'] ?? {})
// The screens' own texts, by file (all five languages in each).
const screenTexts = import.meta.glob('../components/**/texts.json', { eager: true, import: 'default' })

// The page's sources (tests aside) and the catalogue keys they name: a quoted
// text whose first name is a group of the catalogue (`'build.status.completed'`),
// and the start of a key completed at run time (`\`build.terminal.${mode}\``).
const sources = Object.entries(
  import.meta.glob(['../**/*.{js,vue}', '!../**/*.test.js', '!../test/**'], { query: '?raw', import: 'default', eager: true }),
)
const groups = Object.keys(messages['en-US'] ?? {})
const named = (pattern) =>
  sources.flatMap(([path, text]) => [...text.matchAll(pattern)].map((m) => [path, m.groups.key]))
const keyLiteral = new RegExp(`(['\`])(?<key>(?:${groups.join('|')})(?:\\.[a-z0-9_-]+)+)\\1`, 'g')
const keyTemplate = new RegExp(`\`(?<key>(?:${groups.join('|')})(?:\\.[a-z0-9_-]+)*\\.)\\$\\{`, 'g')
// A key completed at run time, whole (build.${menu.name}-log.${which} in backquotes), as a
// pattern of the keys it can name: each ${…} stands for a name or a part of one.
const keyTemplateWhole = new RegExp(`\`(?<key>(?:${groups.join('|')})\\.(?:[a-z0-9_.-]|\\$\\{[^}\`]*\\})*)\``, 'g')
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
const keyPattern = (template) => new RegExp(`^${template.split(/\$\{[^}]*\}/).map(escaped).join('[a-z0-9_-]+')}$`)
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('catalogues', () => {
  it('ships one catalogue per menu language', () => {
    expect(Object.keys(messages).sort()).toEqual([...codes].sort())
  })

  it('every key the page names is in the English catalogue', () => {
    const literal = named(keyLiteral)
    // The search finds the keys of every screen, so it cannot pass by finding none.
    expect(literal.length).toBeGreaterThan(250)
    expect(literal.filter(([, key]) => !requiredKeys.includes(key))).toEqual([])
    const started = named(keyTemplate)
    expect(started.map(([, start]) => start)).toEqual(expect.arrayContaining(['build.terminal.', 'build.log-filter.']))
    expect(started.filter(([, start]) => !requiredKeys.some((key) => key.startsWith(start)))).toEqual([])
  })

  it('every text is looked up by some source', () => {
    const literal = new Set(named(keyLiteral).map(([, key]) => key))
    const templates = [...new Set(named(keyTemplateWhole).map(([, key]) => key))].filter((key) => key.includes('${'))
    // The keys completed at run time are found, and each names more than a whole group.
    expect(templates).toEqual(expect.arrayContaining(['build.${menu.name}-log.${which}', 'side-menu.${step}-page']))
    expect(templates.filter((key) => /^[a-z-]+\.\$\{[^}]*\}$/.test(key))).toEqual([])
    const patterns = templates.map(keyPattern)
    expect(requiredKeys.filter((key) => !literal.has(key) && !patterns.some((p) => p.test(key)))).toEqual([])
  })

  it('keeps each screen\'s texts for the five languages in its texts file', () => {
    const files = Object.keys(screenTexts)
    expect(files).toEqual(expect.arrayContaining(['../components/main/download/texts.json', '../components/main/build/texts.json', '../components/main/flash/texts.json']))
    for (const file of files) {
      expect(Object.keys(screenTexts[file]).sort(), file).toEqual([...codes].sort())
      // Its keys are in the catalogue of every language (the build merged them in).
      for (const code of codes) {
        const keys = Object.keys(flatten(screenTexts[file][code]))
        expect(keys.length, `${file} ${code}`).toBeGreaterThan(0)
        for (const key of keys) expect(flat[code][key], `${file} ${code} ${key}`).toBe(flatten(screenTexts[file][code])[key])
      }
    }
  })

  it.each(codes)('%s holds every key as a non-empty text, and no other key', (code) => {
    const keys = Object.keys(flat[code])
    expect(keys.filter((k) => !requiredKeys.includes(k))).toEqual([])
    expect(requiredKeys.filter((k) => !keys.includes(k))).toEqual([])
    for (const key of requiredKeys) {
      expect(typeof flat[code][key], key).toBe('string')
      expect(flat[code][key].trim(), key).not.toBe('')
    }
  })

  // Misspellings users met in the window once; none may come back in any language.
  it.each([['dist sapce'], ['terminial'], ['buittion']])('no text spells %j', (typo) => {
    const texts = [...codes.flatMap((code) => Object.values(flat[code])), ...Object.values(FIXED_TEXTS)]
    expect(texts.length).toBeGreaterThan(1000)
    expect(texts.filter((text) => text.toLowerCase().includes(typo))).toEqual([])
  })

  it.each(codes.filter((c) => c !== 'en-US'))('%s is a translation, not a copy of English', (code) => {
    const same = requiredKeys.filter((k) => flat[code][k] === flat['en-US'][k])
    // Only names and symbols may stay as they are.
    expect(same.every((k) => /^[A-Za-z0-9 .!:-]*$/.test(flat[code][k]) && /Docker|Yocto|!!/.test(flat[code][k]))).toBe(true)
  })

  it('uses the same placeholders in every language', () => {
    for (const key of requiredKeys) {
      const english = placeholders(flat['en-US'][key])
      for (const code of codes) expect(placeholders(flat[code][key]), `${code} ${key}`).toEqual(english)
    }
    expect(placeholders(flat['en-US']['dialog.yocto-downloads-confirm'])).toEqual(['hours', 'size', 'speed'])
    expect(placeholders(flat['en-US']['notification-panel.time.minutes-ago'])).toEqual(['count'])
    expect(placeholders(flat['en-US']['a11y.notifications-unread'])).toEqual(['count'])
  })

  it('keeps the blanks at the start or the end of the texts that are joined to others', () => {
    const trailing = ['main.version', 'bottom-menu.to-step', 'dialog.override-build', 'dialog.override-download', 'dialog.yocto-downloads-title-for']
    const leading = ['dialog.cancel-download', 'dialog.delete-image']
    for (const code of codes) {
      for (const key of trailing) expect(flat[code][key], `${code} ${key}`).toMatch(/\S $/)
      for (const key of leading) expect(flat[code][key], `${code} ${key}`).toMatch(/^ \S/)
    }
    expect(flat['en-US']['main.version']).toBe('Version ')
    expect(flat['en-US']['bottom-menu.to-step']).toBe('TO STEP ')
  })

  it('names the application and the maker in every language', () => {
    const naming = ['dialog.open-terminal-warn-title', 'dialog.open-terminal-warn-note', 'page.app-update-loading', 'eula.subtitle', 'dialog.title']
    for (const code of codes) {
      for (const key of naming) expect(flat[code][key], `${code} ${key}`).toContain('Tarnwick')
      expect(flat[code]['main.copyright']).toContain(flat['en-US']['main.copyright'].match(/QOR-Linux/)[0])
      expect(flat[code]['eula.title']).toContain('QOR-Linux')
    }
  })
})

describe('look-ups', () => {
  it('renders every text of every language as written, placeholders replaced', () => {
    const i18n = createCatalogue('en-US', messages)
    const values = { size: '<size>', hours: '<hours>', speed: '<speed>', count: '<count>', names: '<names>', left: '<left>', done: '<done>', total: '<total>', minutes: '<minutes>', seconds: '<seconds>', points: '<points>' }
    for (const code of codes) {
      i18n.global.locale.value = code
      for (const key of requiredKeys) {
        const expected = flat[code][key].replace(/\{(\w+)\}/g, (_, name) => values[name])
        expect(i18n.global.t(key, values), `${code} ${key}`).toBe(expected)
      }
    }
  })

  it('fills the size question', () => {
    const i18n = createCatalogue('en-US', messages)
    expect(i18n.global.t('dialog.yocto-downloads-confirm', { size: '40GB', hours: 4.55, speed: 20 })).toBe(
      'The size of yocto downloads is 40GB, and it will take ~ 4.55 hours to download (with 20 Mbps).\nAre you sure to continue?',
    )
  })

  it('resolves Japanese in Japanese', () => {
    const i18n = createCatalogue('ja-JP', messages)
    expect(i18n.global.t('side-menu.action-page')).toBe(flat['ja-JP']['side-menu.action-page'])
    expect(i18n.global.t('side-menu.action-page')).not.toBe(flat['en-US']['side-menu.action-page'])
  })

  it.each(['fr-FR', 'de', 'de-DE', 'zh', 'xx'])('shows English for %s, which has no catalogue', (code) => {
    const i18n = createCatalogue(code, messages)
    expect(i18n.global.t('side-menu.action-page')).toBe('ACTION SELECTION')
    expect(i18n.global.t('dialog.title')).toBe('Tarnwick Manager')
  })

  it('falls back to English for a key missing from a catalogue', () => {
    const i18n = createCatalogue('ko-KR', messages)
    const korean = JSON.parse(JSON.stringify(messages['ko-KR']))
    delete korean.dialog.yes
    i18n.global.setLocaleMessage('ko-KR', korean)
    expect(i18n.global.t('dialog.yes')).toBe('Yes')
    expect(i18n.global.t('dialog.cancel')).toBe(flat['ko-KR']['dialog.cancel'])
  })
})

describe('the page catalogue', () => {
  it('starts with English only and loads a language when it is chosen, with the widget texts', async () => {
    expect(currentLocale()).toBe('en-US')
    expect(t('side-menu.action-page')).toBe(flat['en-US']['side-menu.action-page'])
    expect(await setLocale('ja-JP')).toBe(true)
    expect(t('side-menu.action-page')).toBe(flat['ja-JP']['side-menu.action-page'])
    expect(widgetLocale.value).toBe(jaWidgets)
    expect(document.documentElement.dataset.locale).toBe('ja-JP')
    expect(await setLocale('fr-FR')).toBe(true)
    expect(t('side-menu.action-page')).toBe('ACTION SELECTION')
    expect(widgetLocale.value).toBe(enWidgets)
  })

  it('of two choices made while a catalogue loads, the later wins', async () => {
    await setLocale('en-US')
    const korean = setLocale('ko-KR')
    const english = setLocale('en-US')
    expect(await Promise.all([korean, english])).toEqual([false, true])
    expect(currentLocale()).toBe('en-US')
    expect(t('dialog.yes')).toBe('Yes')
  })
})
