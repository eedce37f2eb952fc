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

// Page start: the stored language (or the web view's) loaded before the first
// paint, so the page never shows another language first; then the application.
showTheme(initialTheme())
setLocale(initialLanguage()).then(() => {
  createApp(App).use(createAppRouter(store)).use(store).use(i18n).mount('#app')
})
