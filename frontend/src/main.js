import { createApp } from 'vue'
// The widget kit's variables first, so the page's own values below override them;
// the widgets themselves come with the screens that use them.
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/main.css'
import App from './App.vue'
import store from './store'
import { createAppRouter } from './router'
import { i18n, setLocale } from './i18n'
import { initialLanguage } from './appearance'
import { initialTheme, showTheme } from './composables/useTheme'
import { on } from './bridge'
import { followJobPages } from './lib/jobPage'

// Page start: the stored language (or the web view's) loaded before the first
// paint, so the page never shows another language first; then the application.
showTheme(initialTheme())
// The marks show the window benchmark how the start divides: scripts evaluated,
// then the first screen rendered (the router renders it once its first
// navigation has resolved, after the mount).
setLocale(initialLanguage()).then(() => {
  performance.mark('mount')
  const router = createAppRouter(store)
  followJobPages(on, router)
  createApp(App).use(router).use(store).use(i18n).mount('#app')
  router.isReady().then(() => performance.mark('shown'))
})
