// The languages the page ships catalogues for, in menu order.
export const LOCALES = Object.freeze([
  { code: 'en-US', label: 'English' },
  { code: 'zh-TW', label: '繁體中文' },
  { code: 'zh-CN', label: '簡體中文' },
  { code: 'ja-JP', label: '日本語' },
  { code: 'ko-KR', label: '한국어' },
])

export const FALLBACK_LOCALE = 'en-US'

export function hasCatalogue(code) {
  return LOCALES.some((l) => l.code === code)
}

// The language whose texts the page shows for `code`: English stands in for a
// code without a catalogue (a first start under a locale such as "de-DE" or "C").
export function shownLocale(code) {
  return hasCatalogue(code) ? code : FALLBACK_LOCALE
}
