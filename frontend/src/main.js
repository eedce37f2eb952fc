import { createApp } from 'vue'
import ElementPlus from 'element-plus'
import 'element-plus/dist/index.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/main.css'
import App from './App.vue'
import store from './store'
import { createAppRouter } from './router'
import { i18n, setLocale } from './i18n'
import { initialLanguage, initialTheme, showTheme } from './appearance'

// Page start: the stored language (or the web view's), then the application.
setLocale(initialLanguage())
showTheme(initialTheme())

createApp(App).use(createAppRouter(store)).use(store).use(i18n).use(ElementPlus).mount('#app')
