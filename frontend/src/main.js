import { createApp, createSSRApp } from 'vue'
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
import { firstScreenKey, prerenderedScreen, releaseFirstScreen } from './lib/firstScreen'

// Page start: the stored language (or the web view's) loaded before the first
// paint, so the page never shows another language first; then the application.
// When index.html's small first script has shown the prerendered first screen (it
// chooses language and theme the same way), that has been painted already and
// the application hydrates it once the router has resolved its first address:
// the same elements become live, and lose their inertness.
const language = initialLanguage()
const theme = initialTheme()
showTheme(theme)
// The marks show the window benchmark how the start divides: scripts evaluated,
// then the first screen rendered and live.
setLocale(language).then(async () => {
  performance.mark('mount')
  const root = document.getElementById('app')
  const hydrate = prerenderedScreen(root) === firstScreenKey(language, theme)
  const router = createAppRouter(store)
  followJobPages(on, router)
  const app = (hydrate ? createSSRApp : createApp)(App).use(router).use(store).use(i18n)
  await router.isReady()
  app.mount(root)
  releaseFirstScreen(root)
  performance.mark('shown')
})
