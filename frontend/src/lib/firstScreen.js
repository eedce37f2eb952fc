// The first screen before the start script: index.html carries, built in at
// build time, the markup of the shell on its first step in every language and
// theme (firstScreenRender.js renders it from the components); a small classic
// script (firstScreenStart.js) shows the one the start will render, then starts
// the start script once that has been painted. The start script hydrates it:
// the same elements become the live page, nothing is drawn twice.
import { initialLanguage, initialTheme, markLocale, markTheme } from './startLook'
import { shownLocale } from './locales'
import { afterNextPaint } from './afterPaint'

// Set on the page's root element while it holds a prerendered screen; names
// which one.
export const PRERENDERED_ATTRIBUTE = 'data-prerendered'

export function firstScreenKey(language, theme) {
  return `${shownLocale(language)} ${theme === 'light' ? 'light' : 'dark'}`
}

// The addresses that open on the shell's first step (the router sends "/" there).
export function opensOnFirstScreen(hash) {
  return ['', '#', '#/', '#/action'].includes(hash)
}

// Marks the document with the start's language and theme and, when the page
// opens on the first screen, shows that screen's prerendered markup (screens:
// { locale: { dark: { app, teleports }, light } }, see firstScreenRender.js) in
// the root element, inert until the start script has taken it over: nothing in
// it takes the focus or a click, and assistive technology meets it only once,
// live. What its teleports hold goes to their targets (the closed panel's
// anchors, no elements). Answers whether it did.
export function showFirstScreen({ doc = document, screens, hash = doc.location.hash, storage, nav } = {}) {
  const language = initialLanguage(storage, nav)
  const theme = initialTheme(storage)
  markTheme(doc.documentElement, theme)
  markLocale(doc.documentElement, language)
  const key = firstScreenKey(language, theme)
  const [locale, look] = key.split(' ')
  const screen = opensOnFirstScreen(hash) ? screens?.[locale]?.[look] : undefined
  const root = doc.getElementById('app')
  if (!screen || !root) return false
  root.innerHTML = screen.app
  // First in the target: hydration looks for a target's first teleport there.
  for (const [target, markup] of Object.entries(screen.teleports ?? {})) {
    const parts = doc.createElement('template')
    parts.innerHTML = markup
    doc.querySelector(target)?.prepend(parts.content)
  }
  root.inert = true
  root.setAttribute(PRERENDERED_ATTRIBUTE, key)
  return true
}

// The prerendered screen the page shows, as the start script chose it, or ''.
export function prerenderedScreen(root) {
  return root?.getAttribute(PRERENDERED_ATTRIBUTE) ?? ''
}

// After the start script has mounted the page over the prerendered screen.
export function releaseFirstScreen(root) {
  root.inert = false
  root.removeAttribute(PRERENDERED_ATTRIBUTE)
}

// Adds the start script (a module, fetched meanwhile through its modulepreload
// link). With a prerendered screen shown it waits until that has been painted:
// a script started at once would run before the first frame, and the paint
// would wait for its whole start.
export function startScript(doc, src, { afterPaint = false, scope = globalThis } = {}) {
  const add = () => {
    const script = doc.createElement('script')
    script.type = 'module'
    script.crossOrigin = ''
    script.src = src
    doc.head.append(script)
  }
  if (afterPaint) afterNextPaint(scope).then(add)
  else add()
}
