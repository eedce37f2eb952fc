// The page's theme, kept in one place: the current value that components read,
// the document's classes (they switch the colour tokens and the widget kit), the
// stored setting, and the message that tells mounted screens about a change.
import { computed, readonly, ref } from 'vue'
import { readSettings, updateSettings } from '../lib/settings'

const current = ref('dark')

// The stored theme, or "dark".
export function initialTheme() {
  return readSettings().theme || 'dark'
}

// Shows a theme without storing or announcing it (page start). Anything but
// "light" is the plain, dark look.
export function showTheme(theme) {
  current.value = theme
  const root = document.documentElement
  root.classList.toggle('dark', theme !== 'light')
  root.classList.toggle('light-mode', theme === 'light')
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
