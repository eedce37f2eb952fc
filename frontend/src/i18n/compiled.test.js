import { afterEach, describe, expect, it, vi } from 'vitest'
// The way the page read its catalogues before they came compiled, for this test
// only: vue-i18n's full build, which compiles each text when it is first shown.
import { createI18n as createCompilingI18n } from 'vue-i18n/dist/vue-i18n.esm-browser.js'
// The page's: vue-i18n's runtime only (vite.config.js).
import { createI18n } from 'vue-i18n'
import { catalogueOptions, createCatalogue } from './index'
import { compileCatalogue, compileMessage } from './compile'
import { LOCALES } from '../lib/locales'
import { texts } from '../test/texts'

const codes = LOCALES.map((l) => l.code)

function keysOf(tree, prefix = '') {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === 'string' ? [prefix + name] : keysOf(value, `${prefix}${name}.`),
  )
}

// The catalogues as the page gets them: the build's modules (vite.config.js).
const built = Object.fromEntries(
  Object.entries(import.meta.glob('./*.json', { eager: true, import: 'default' })).map(([file, tree]) => [
    file.slice(2, -5),
    tree,
  ]),
)
const written = Object.fromEntries(codes.map((code) => [code, texts(code)]))

// Values for every placeholder name the catalogues use, in forms that would show
// a difference: markup and the message syntax's own characters, numbers (a
// plural's choice), nothing at all.
const PLACEHOLDERS = ['size', 'hours', 'speed', 'count', 'names', 'left', 'done', 'total', 'minutes', 'seconds', 'points']
const VALUE_SETS = [
  ['markup and syntax', (name) => `<b title="x">${name}</b> & {${name}} @:a.b | '`],
  ['zero', () => 0],
  ['one', () => 1],
  ['a fraction', () => 4.55],
].map(([what, value]) => [what, Object.fromEntries(PLACEHOLDERS.map((name) => [name, value(name)]))])

// Each look-up form once: as the page calls it, with values, with a plural choice.
const lookUps = (key) => [
  ['t(key)', (t) => t(key)],
  ...VALUE_SETS.map(([what, values]) => [`t(key, ${what})`, (t) => t(key, values)]),
  ['t(key, 2)', (t) => t(key, 2)],
  ['t(key, values, 0)', (t) => t(key, VALUE_SETS[0][1], 0)],
]

const pair = (locale, textMessages, compiledMessages, options = {}) => ({
  compiling: createCompilingI18n({ ...catalogueOptions(locale, textMessages), ...options }).global,
  page: (Object.keys(options).length === 0
    ? createCatalogue(locale, compiledMessages)
    : createI18n({ ...catalogueOptions(locale, compiledMessages), ...options })
  ).global,
})

describe('the compiled catalogues', () => {
  it.each(codes)('%s: the build compiles every text of the catalogue as written', (code) => {
    expect(built[code]).toEqual(compileCatalogue(written[code]))
    expect(keysOf(written[code]).length).toBeGreaterThan(250)
  })

  it.each(codes)('%s: every key renders as the compiling build renders its text', (code) => {
    const { compiling, page } = pair(code, written, built)
    const keys = [...keysOf(written['en-US']), 'no.such.key', 'dialog']
    let compared = 0
    for (const key of keys) {
      for (const [form, call] of lookUps(key)) {
        expect(call(page.t), `${code} ${key} ${form}`).toBe(call(compiling.t))
        compared++
      }
    }
    expect(compared).toBe(keys.length * lookUps('').length)
  })

  it('shows English for a key the language lacks, as before', () => {
    const korean = structuredClone(written['ko-KR'])
    delete korean.dialog.yes
    const { compiling, page } = pair('ko-KR', { ...written, 'ko-KR': korean }, { ...built, 'ko-KR': compileCatalogue(korean) })
    expect(page.t('dialog.yes')).toBe(written['en-US'].dialog.yes)
    expect(page.t('dialog.yes')).toBe(compiling.t('dialog.yes'))
    expect(page.t('dialog.cancel')).toBe(written['ko-KR'].dialog.cancel)
  })
})

// What the message syntax can say, beyond the catalogues' placeholders today.
const SYNTAX = {
  base: 'disk image',
  named: 'Hello {name}!',
  list: '{0} and {1}',
  plural: 'no images | one image | {count} images',
  pluralTwo: 'one image | {n} images',
  linked: 'Open the @:fixture.base now',
  linkedUpper: '@.upper:fixture.base',
  linkedCapitalize: '@.capitalize:fixture.base is ready',
  linkedPlural: 'You have @:fixture.plural',
  at: "mail {'@'} host",
  braces: "a {'{'}literal{'}'} brace",
  pipe: "left {'|'} right",
  quote: "{'\\''} and \"double\"",
  unicodeEscape: "{'\\u0041'}BC",
  markup: '<b>{name}</b> &amp; <i>more</i>',
  lines: 'first line\nsecond line',
  blanks: '  kept blanks  ',
  empty: '',
  cjk: '日本語のテキスト {name}、한국어',
}
const SYNTAX_CALLS = [
  ['t(key)', (t, key) => t(key)],
  ['named', (t, key) => t(key, { name: '<i>Ann</i>', count: 3, n: 7 })],
  ['list', (t, key) => t(key, ['a & b', '<c>'])],
  ['plural 0', (t, key) => t(key, 0)],
  ['plural 1', (t, key) => t(key, 1)],
  ['plural 5', (t, key) => t(key, 5)],
  ['plural with values', (t, key) => t(key, { count: 9, n: 9 }, 9)],
]

describe('the message syntax compiled at build time', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each([
    ['as the page reads its catalogues', {}],
    // A caller that asks for the values to be escaped gets them escaped alike.
    ['with the values escaped', { escapeParameter: true }],
  ])('renders every form as the compiling build does, %s', (_, options) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { compiling, page } = pair('en-US', { 'en-US': { fixture: SYNTAX } }, { 'en-US': { fixture: compileCatalogue(SYNTAX) } }, options)
    for (const name of Object.keys(SYNTAX)) {
      for (const [form, call] of SYNTAX_CALLS) {
        expect(call(page.t, `fixture.${name}`), `${name} ${form}`).toBe(call(compiling.t, `fixture.${name}`))
      }
    }
    // The cases the fixture is there for did come out as their syntax says.
    expect(page.t('fixture.linked')).toBe('Open the disk image now')
    expect(page.t('fixture.linkedUpper')).toBe('DISK IMAGE')
    expect(page.t('fixture.plural', 5)).toBe('5 images')
    expect(page.t('fixture.at')).toBe('mail @ host')
    expect(page.t('fixture.braces')).toBe('a {literal} brace')
    expect(page.t('fixture.pipe')).toBe('left | right')
    expect(page.t('fixture.named', { name: '<i>Ann</i>' })).toBe(options.escapeParameter ? 'Hello &lt;i&gt;Ann&lt;&#x2F;i&gt;!' : 'Hello <i>Ann</i>!')
  })

  it.each([
    ['an @ that starts no link', 'write to a@b.c'],
    ['an unclosed placeholder', 'size {size'],
    ['an empty placeholder', 'size {} here'],
    ['a placeholder in a placeholder', 'size {a {b}}'],
    ['an empty link', 'see @:'],
  ])('refuses %s at build time, naming the key, where the page would fail when showing it', (_, text) => {
    expect(() => compileCatalogue({ group: { bad: text } })).toThrow(/^group\.bad does not compile/)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const compiling = createCompilingI18n(catalogueOptions('en-US', { 'en-US': { bad: text } })).global
    expect(() => compiling.t('bad')).toThrow()
  })

  it('keeps only the whole text of a text without placeholders', () => {
    expect(compileMessage('Cancel')).toEqual({ t: 0, b: { t: 2, s: 'Cancel' } })
    expect(compileMessage('a | b').b.c).toEqual([{ t: 2, s: 'a' }, { t: 2, s: 'b' }])
    expect(compileMessage('Hello {name}').b.i).toHaveLength(2)
  })

  it('no look-up in the page gives a text of its own, and only the catalogues give messages', () => {
    const sources = Object.entries(
      import.meta.glob(['../**/*.{js,vue}', '!../**/*.test.js', '!../test/**'], { query: '?raw', import: 'default', eager: true }),
    )
    const lookUps = sources.flatMap(([path, text]) => [...text.matchAll(/(?<![\w$])\$?t\(/g)].map(() => path))
    // The search finds the page's look-ups, so it cannot pass by finding none.
    expect(lookUps.length).toBeGreaterThan(200)
    // A default text (`t(key, 'text')`) is a text the runtime would have to compile.
    const withText = sources.flatMap(([path, text]) =>
      [...text.matchAll(/(?<![\w$])\$?t\(\s*[^,()]+,\s*['"`]/g)].map((m) => `${path}: ${m[0]}`),
    )
    expect(withText).toEqual([])
    const giving = sources.filter(([, text]) => /setLocaleMessage|mergeLocaleMessage|createI18n|useI18n\(\s*\{|\bmessages\s*:/.test(text))
    expect(giving.map(([path]) => path)).toEqual(['./index.js'])
  })

  it('the page reads compiled messages only: it compiles no text', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const page = createCatalogue('en-US', { 'en-US': { text: 'Hello {name}', compiled: compileMessage('Hello {name}') } }).global
    expect(page.t('compiled', { name: 'Ann' })).toBe('Hello Ann')
    expect(page.t('text', { name: 'Ann' })).not.toBe('Hello Ann')
    expect(warn.mock.calls.flat().join('\n')).toMatch(/not supported for jit compilation/)
  })
})
