// How the page looks when it starts: its language and its theme, chosen from
// the stored settings (else the web view's language, and the dark theme), and
// the marks they leave on the document's root element, which the styles read.
// The start script and the small script that shows the prerendered first screen
// before it (lib/firstScreen.js) both choose through here, so the first paint
// and the mounted page agree.
import { readSettings } from './settings'
import { FALLBACK_LOCALE } from './locales'

export function browserLanguage(nav = globalThis.navigator) {
  return nav?.language || FALLBACK_LOCALE
}

// The language code the page starts in; it may lack a catalogue (English then
// stands in for its texts, see shownLocale).
export function initialLanguage(storage, nav) {
  return readSettings(storage).language || browserLanguage(nav)
}

// The stored theme, or "dark".
export function initialTheme(storage) {
  return readSettings(storage).theme || 'dark'
}

// Anything but "light" is the plain, dark look.
export function markTheme(root, theme) {
  root.classList.toggle('dark', theme !== 'light')
  root.classList.toggle('light-mode', theme === 'light')
}

// Lets the styles pick the script forms of the language.
export function markLocale(root, code) {
  root.dataset.locale = code
}
