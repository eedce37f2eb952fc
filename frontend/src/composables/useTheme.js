// The page's theme, kept in one place: the current value that components read,
// the document's classes (they switch the colour tokens and the widget kit), the
// stored setting, and the message that tells mounted screens about a change.
import { computed, readonly, ref } from 'vue'
import { updateSettings } from '../lib/settings'
import { markTheme } from '../lib/startLook'

export { initialTheme } from '../lib/startLook'

const current = ref('dark')

// Shows a theme without storing or announcing it (page start). Anything but
// "light" is the plain, dark look.
export function showTheme(theme) {
  current.value = theme
  markTheme(document.documentElement, theme)
}

// Shows, stores and announces a theme.
export function applyTheme(theme) {
  updateSettings({ theme })
  showTheme(theme)
  window.postMessage({ changeTheme: true }, '*')
}

export function useTheme() {
  return {
    theme: readonly(current),
    isLight: computed(() => current.value === 'light'),
    applyTheme,
    toggleTheme: () => applyTheme(current.value === 'light' ? 'dark' : 'light'),
  }
}
