// Test helpers: the shell's runtime stand-in, a mounted app with real store,
// router (memory history) and catalogue, and the hooks of the mounting tests.
import { afterEach, beforeEach, vi } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createMemoryHistory, createRouter } from 'vue-router'
import { createAppStore } from '../store'
import { createAppRouter } from '../router'
import { i18n, setLocale } from '../i18n'

// `secrets` gives operations' secret argument positions ({ Name: [1] }); the
// stand-in describes every operation it has, and those, in its operation table
// as the shell does (window.tarnwick.Operations).
export function fakeRuntime(operations = {}, secrets = {}) {
  const Operations = {}
  for (const name of new Set([...Object.keys(operations), ...Object.keys(secrets)])) {
    Operations[name] = { params: [], secrets: secrets[name] ?? [] }
  }
  const listeners = new Map()
  const emitted = []
  const calls = []
  const App = new Proxy(operations, {
    get(target, name) {
      if (typeof name !== 'string' || !(name in target)) return undefined
      return (...args) => {
        calls.push([name, ...args])
        return Promise.resolve().then(() => target[name](...args))
      }
    },
  })
  return {
    App,
    Operations,
    EventsOn: (name, cb) => listeners.set(name, [...(listeners.get(name) ?? []), cb]),
    EventsOff: (name) => listeners.delete(name),
    EventsEmit: (name, ...data) => emitted.push([name, ...data]),
    deliver: (name, payload) => (listeners.get(name) ?? []).forEach((cb) => cb(payload)),
    listeners,
    emitted,
    calls,
  }
}

// A router with one empty route, for parts that need one but no screens.
export function bareRouter() {
  return createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { render: () => null } }] })
}

export function appRouter(store) {
  return createAppRouter(store, createMemoryHistory())
}

export function mountWithApp(component, { props, store = createAppStore(), router, attachTo } = {}) {
  const appRouter = router ?? bareRouter()
  const wrapper = mount(component, {
    props,
    attachTo,
    global: { plugins: [store, appRouter, i18n, ElementPlus] },
  })
  return { wrapper, store, router: appRouter }
}

// Lets pending promises and timers of the page settle.
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0))
}

// Waits until `check()` is truthy (module loads of lazy screens take a while).
export async function waitUntil(check, timeoutMs = 3000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    if (await check()) return
    if (Date.now() > end) throw new Error('condition not reached')
    await new Promise((r) => setTimeout(r, 10))
  }
}

// Each test starts in English with console errors silenced and leaves nothing
// behind: no mounted part, runtime stand-in, DOM, mock or fake timer.
export function cleanEachTest() {
  enableAutoUnmount(afterEach)
  beforeEach(async () => {
    await setLocale('en-US')
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    delete window.tarnwick
    document.body.innerHTML = ''
    vi.restoreAllMocks()
    vi.useRealTimers()
  })
}
