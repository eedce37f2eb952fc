// Language and theme of the page: applied, remembered in the settings and
// announced to every mounted screen through a window message.
import { onBeforeUnmount, onMounted } from 'vue'
import { setLocale } from './i18n'
import { readSettings, updateSettings } from './lib/settings'
import { emit } from './bridge'

export const TRANSLATION_EVENT = 'sendTranslationSetting'

export function browserLanguage() {
  return (typeof navigator !== 'undefined' && navigator.language) || 'en-US'
}

export function initialLanguage() {
  return readSettings().language || browserLanguage()
}

export function initialTheme() {
  return readSettings().theme || 'dark'
}

function post(message) {
  window.postMessage(message, '*')
}

export function applyLanguage(code) {
  setLocale(code)
  updateSettings({ language: code })
  post({ changeLan: true })
  emit(TRANSLATION_EVENT, code)
}

// The element-plus widgets follow through the `dark` class on the document.
export function showTheme(theme) {
  const root = document.documentElement
  root.classList.toggle('dark', theme !== 'light')
  root.classList.toggle('light-mode', theme === 'light')
}

export function applyTheme(theme) {
  updateSettings({ theme })
  showTheme(theme)
  post({ changeTheme: true })
}

function fromThisPage(event) {
  if (event.source === window) return true
  return event.origin !== 'null' && event.origin === window.location.origin
}

// Listens to the page's own window messages while the calling component is mounted.
// Messages from frames (the page viewer shows remote pages) are ignored.
export function useWindowMessages(handler) {
  const listener = (event) => {
    if (!fromThisPage(event) || event.data === null || typeof event.data !== 'object') return
    handler(event.data)
  }
  onMounted(() => window.addEventListener('message', listener))
  onBeforeUnmount(() => window.removeEventListener('message', listener))
}

// Cancels Control + wheel so the web view does not zoom; answers the remover.
export function startZoomGuard(target = window) {
  const listener = (event) => {
    if (event.ctrlKey) event.preventDefault()
  }
  target.addEventListener('wheel', listener, { passive: false })
  return () => target.removeEventListener('wheel', listener, { passive: false })
}
