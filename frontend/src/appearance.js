// The page's language: applied, remembered in the settings and announced to every
// mounted screen through a window message (the theme does the same through
// composables/useTheme, re-exported here).
import { onBeforeUnmount, onMounted } from 'vue'
import { setLocale } from './i18n'
import { updateSettings } from './lib/settings'
import { emit } from './bridge'

export { applyTheme, initialTheme, showTheme } from './composables/useTheme'
export { browserLanguage, initialLanguage } from './lib/startLook'

export const TRANSLATION_EVENT = 'sendTranslationSetting'

function post(message) {
  window.postMessage(message, '*')
}

// Screens and the program hear of the change once the new texts show, and only
// of the choice that won.
export async function applyLanguage(code) {
  if (!(await setLocale(code))) return
  updateSettings({ language: code })
  post({ changeLan: true })
  emit(TRANSLATION_EVENT, code)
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
