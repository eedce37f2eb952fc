// The shell on its first step as a returning user first sees it (agreement
// accepted, none of the program's answers yet: the mount's work comes after the
// first paint), rendered to markup from the components themselves. The build
// runs it for every language and theme (tools/firstScreen.js); the page's
// tests hydrate its output to show that the start script renders the same.
import { createSSRApp } from 'vue'
import { renderToString } from 'vue/server-renderer'
import App from './App.vue'
import { createAppRouter, createMemoryHistory } from './router'
import { createAppStore } from './store'
import { i18n, setLocale } from './i18n'
import { showTheme } from './composables/useTheme'
import { LOCALES } from './lib/locales'

export const THEMES = ['dark', 'light']

// The page's state as the start script sets it for `locale` and `theme`, and the
// application it mounts; `app` is created for server rendering or hydration.
export async function firstScreenApp(locale, theme, create = createSSRApp) {
  if (!(await setLocale(locale))) throw new Error(`the ${locale} catalogue did not load`)
  showTheme(theme)
  const store = createAppStore()
  const router = createAppRouter(store, createMemoryHistory())
  const app = create(App).use(router).use(store).use(i18n)
  await router.push('/')
  await router.isReady()
  return app
}

// { app, teleports }: the root element's markup, and what the screen's
// teleports put into their targets ({ selector: markup }), which hydration
// looks for there.
export async function renderFirstScreen(locale, theme) {
  const context = {}
  const app = await renderToString(await firstScreenApp(locale, theme), context)
  return { app, teleports: context.teleports ?? {} }
}

// { locale: { dark, light } } for every language, one after the other: the
// catalogue and the theme are the page's own, one at a time.
export async function renderFirstScreens() {
  const screens = {}
  for (const { code } of LOCALES) {
    screens[code] = {}
    for (const theme of THEMES) screens[code][theme] = await renderFirstScreen(code, theme)
  }
  return screens
}
