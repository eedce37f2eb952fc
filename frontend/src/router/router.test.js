import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppStore } from '../store'
import { createAppRouter, recordNavigation, routes, screenFile, stepRoutes } from './index'
import { STEP_ROUTES } from '../lib/flows'

describe('routes', () => {
  it('has the shell with its step screens, the dashboard and the page viewer', () => {
    const shell = routes.find((r) => r.path === '/')
    expect(shell.redirect).toBe('/action')
    // The steps' routes, in the order of the step table; a new step adds its own.
    expect(shell.children.map((r) => [r.path, r.name])).toEqual(Object.values(STEP_ROUTES).map((name) => [`/${name}`, name]))
    expect(shell.children.map((r) => [r.path, r.name])).toEqual(
      expect.arrayContaining([
        ['/action', 'action'],
        ['/environment-product', 'environment-product'],
        ['/modules', 'modules'],
        ['/build', 'build'],
        ['/download', 'download'],
        ['/flash', 'flash'],
      ]),
    )
    expect(shell.children[0].name).toBe('action')
    expect(routes.filter((r) => r !== shell).map((r) => [r.path, r.name])).toEqual([
      ['/overview', 'overview'],
      ['/html-layout', 'html-layout'],
    ])
    // The shell and the first step come with the start script; every other
    // screen is its own module, loaded on first use.
    const started = [shell, shell.children[0]]
    for (const r of started) expect(typeof (r.component.setup ?? r.component.render)).toBe('function')
    for (const r of [...shell.children, ...routes].filter((r) => !started.includes(r))) {
      expect(typeof r.component).toBe('function')
    }
  })

  it('every screen folder of the shell is a step', () => {
    const folders = Object.keys(import.meta.glob('../components/main/*/index.vue'))
    expect(folders.sort()).toEqual(Object.keys(STEP_ROUTES).map(screenFile).sort())
  })

  it('refuses a step without a screen, naming the file it looked for', () => {
    const screens = { [screenFile('verify')]: () => null }
    expect(stepRoutes({ verify: 'verify-image' }, screens)).toEqual([{ path: '/verify-image', name: 'verify-image', component: screens[screenFile('verify')] }])
    expect(() => stepRoutes({ verify: 'verify-image', check: 'check' }, screens)).toThrow('the step check has no screen: components/main/check/index.vue')
  })

  it('records origin and target of each navigation in the store', async () => {
    const store = createAppStore()
    const router = createAppRouter(store, createMemoryHistory())
    await router.push('/')
    expect(router.currentRoute.value.name).toBe('action')
    expect(store.getters.lastRouteState).toBeNull()
    expect(store.getters.currentRouteState).toMatchObject({ name: 'action', path: '/action' })

    await router.push({ name: 'environment-product', query: { t: '1700000000000' } })
    expect(store.getters.lastRouteState).toMatchObject({ name: 'action' })
    expect(store.getters.currentRouteState).toMatchObject({ name: 'environment-product', query: { t: '1700000000000' } })

    await router.push('/overview')
    expect(store.getters.lastRouteState).toMatchObject({ name: 'environment-product' })
    expect(store.getters.currentRouteState).toMatchObject({ name: 'overview' })
  })

  it('commits nothing for an unnamed origin or target', () => {
    const commits = []
    const hook = recordNavigation({ commit: (...c) => commits.push(c) })
    expect(hook({ name: undefined, path: '/', query: {} }, { name: undefined, path: '/', query: {} })).toBe(true)
    expect(commits).toEqual([])
    hook({ name: 'build', path: '/build', fullPath: '/build', query: {} }, { name: undefined, path: '/', query: {} })
    expect(commits.map((c) => c[0])).toEqual(['SET_CURRENT_ROUTE'])
  })
})
