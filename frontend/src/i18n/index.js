import { createI18n } from 'vue-i18n'
import enUS from './en-US.json'
import zhTW from './zh-TW.json'
import zhCN from './zh-CN.json'
import jaJP from './ja-JP.json'
import koKR from './ko-KR.json'
import { FALLBACK_LOCALE } from '../lib/locales'

export const messages = {
  'en-US': enUS,
  'zh-TW': zhTW,
  'zh-CN': zhCN,
  'ja-JP': jaJP,
  'ko-KR': koKR,
}

export function createCatalogue(locale = FALLBACK_LOCALE) {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale,
    // Only the English catalogue backs up the others: a missing key or a
    // language without a catalogue shows English, never a key path.
    fallbackLocale: { default: [FALLBACK_LOCALE] },
    messages,
    missingWarn: false,
    fallbackWarn: false,
  })
}

export const i18n = createCatalogue()

export function setLocale(code) {
  i18n.global.locale.value = code
  // Lets the styles pick the script forms of the language.
  if (typeof document !== 'undefined') document.documentElement.dataset.locale = code
}

export function currentLocale() {
  return i18n.global.locale.value
}

// Look-up outside components: the text of `key` in the current language.
export function t(key, values) {
  return values === undefined ? i18n.global.t(key) : i18n.global.t(key, values)
}
