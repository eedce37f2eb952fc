import { shallowRef } from 'vue'
import { createI18n } from 'vue-i18n'
import enUS from './en-US.json'
import enWidgets from 'element-plus/es/locale/lang/en'
import { FALLBACK_LOCALE } from '../lib/locales'

// English backs up every other catalogue, so it comes with the start script.
// Each other language arrives in a chunk of its own, with the widget kit's texts
// for it, when it is first chosen: carried at start, four catalogues of CJK text
// made the start script larger and slower to load for every user.
const loaders = {
  'zh-TW': () => Promise.all([import('./zh-TW.json'), import('element-plus/es/locale/lang/zh-tw')]),
  'zh-CN': () => Promise.all([import('./zh-CN.json'), import('element-plus/es/locale/lang/zh-cn')]),
  'ja-JP': () => Promise.all([import('./ja-JP.json'), import('element-plus/es/locale/lang/ja')]),
  'ko-KR': () => Promise.all([import('./ko-KR.json'), import('element-plus/es/locale/lang/ko')]),
}

// The catalogues arrive compiled (src/i18n/compile.js, run by the build): this
// vue-i18n is its runtime only, which evaluates compiled messages and cannot read
// a text. Every look-up is by key into them; nothing else gives it a message.
export function catalogueOptions(locale, messages) {
  return {
    legacy: false,
    globalInjection: true,
    locale,
    // Only the English catalogue backs up the others: a missing key or a
    // language without a catalogue shows English, never a key path.
    fallbackLocale: { default: [FALLBACK_LOCALE] },
    messages,
    missingWarn: false,
    fallbackWarn: false,
  }
}

export function createCatalogue(locale = FALLBACK_LOCALE, messages = { [FALLBACK_LOCALE]: enUS }) {
  return createI18n(catalogueOptions(locale, messages))
}

export const i18n = createCatalogue()

// The widget kit's own texts (paging, empty tables) in the current language.
export const widgetLocale = shallowRef(enWidgets)
const widgetLocales = new Map([[FALLBACK_LOCALE, enWidgets]])

async function loadCatalogue(code) {
  if (widgetLocales.has(code) || !loaders[code]) return
  const [messages, widgets] = await loaders[code]()
  i18n.global.setLocaleMessage(code, messages.default)
  widgetLocales.set(code, widgets.default)
}

let latestRequest = 0

// Resolves once the page shows `code`, to true; to false when a later choice,
// made while this catalogue was still loading, won.
export async function setLocale(code) {
  const request = ++latestRequest
  try {
    await loadCatalogue(code)
  } catch (error) {
    // The page still works: English stands in for every text.
    console.error(`The ${code} catalogue could not be loaded:`, error)
  }
  if (request !== latestRequest) return false
  i18n.global.locale.value = code
  widgetLocale.value = widgetLocales.get(code) ?? enWidgets
  // Lets the styles pick the script forms of the language.
  if (typeof document !== 'undefined') document.documentElement.dataset.locale = code
  return true
}

export function currentLocale() {
  return i18n.global.locale.value
}

// Look-up outside components: the text of `key` in the current language.
export function t(key, values) {
  return values === undefined ? i18n.global.t(key) : i18n.global.t(key, values)
}
