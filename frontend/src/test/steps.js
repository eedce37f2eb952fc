// Test helpers of the step screens: the product record they start from, a router
// with the screens a test walks between, and a screen mounted at its route against
// the shell's runtime stand-in.
import { createMemoryHistory, createRouter } from 'vue-router'
import { createAppStore, emptyProduct } from '../store'
import { fakeRuntime, mountWithApp, settle, waitUntil } from './helpers'

// The catalogue's Aster AS7-EVK with Yocto 4.0 V1.10.0 and 2 GB in the workspace
// /ws, as product selection records it; each screen's tests add their fields.
export function asterProduct(fields = {}) {
  return {
    ...emptyProduct(),
    platform: 'Aster',
    chipSetName: 'AS7',
    boardName: 'AS7-EVK',
    systemVersion: 'Yocto 4.0 Kirkstone',
    distroVersion: 'V1.10.0',
    RAMSize: '2gb',
    workspace: '/ws',
    ...fields,
  }
}

// A router whose named routes show nothing, for screens that navigate.
export function stepRouter(names) {
  return createRouter({
    history: createMemoryHistory(),
    routes: names.map((name) => ({ path: `/${name}`, name, component: { render: () => null } })),
  })
}

// `component` mounted at the route `route` (with `query`) of a router of `routes`,
// with the stand-in's operations `ops` and a store given the `commits`
// ([mutation, payload], in order); resolves once `ready(rt)` holds (when given)
// and the mount work has settled.
export async function mountStep(component, { route, routes, ops = {}, commits = [], query, ready }) {
  const rt = (window.tarnwick = fakeRuntime(ops))
  const store = createAppStore()
  for (const [mutation, payload] of commits) store.commit(mutation, payload)
  const router = stepRouter(routes)
  await router.push(query ? { name: route, query } : { name: route })
  const { wrapper } = mountWithApp(component, { store, router, attachTo: document.body })
  if (ready) await waitUntil(() => ready(rt))
  await settle(10)
  return { rt, store, router, wrapper }
}

// The arguments of each call of the operation `name`, in order.
export const called = (rt, name) => rt.calls.filter(([n]) => n === name).map(([, ...args]) => args)
