import { createRouter, createWebHashHistory, createMemoryHistory } from 'vue-router'
import store from '../store'
// The shell and the first step come with the start script: the page's first
// paint waits for them, and a second round of chunk requests and compiling
// after the start script delayed it by a second or more on a busy machine.
import AppLayout from '../components/AppLayout.vue'
import ActionScreen from '../components/main/action/index.vue'
import { STEP_ROUTES } from '../lib/flows'

// Every step of the flows is a screen of the shell, `components/main/<step>/index.vue`,
// routed under the step's route name in lib/flows.js: a new step is its folder and
// its entry there. The screens after the first are modules of their own, loaded
// on first use.
const laterScreens = import.meta.glob(['../components/main/*/index.vue', '!../components/main/action/index.vue'])
export const screenFile = (step) => `../components/main/${step}/index.vue`

export function stepRoutes(steps = STEP_ROUTES, screens = { ...laterScreens, [screenFile('action')]: ActionScreen }) {
  return Object.entries(steps).map(([step, name]) => {
    const component = screens[screenFile(step)]
    if (!component) throw new Error(`the step ${step} has no screen: components/main/${step}/index.vue`)
    return { path: `/${name}`, name, component }
  })
}

// Route records kept in the store: enough to compare and show, nothing reactive.
export function routeRecord(route) {
  return { name: route.name, path: route.path, fullPath: route.fullPath, query: { ...route.query } }
}

export const routes = [
  {
    path: '/',
    component: AppLayout,
    redirect: '/action',
    children: stepRoutes(),
  },
  { path: '/overview', name: 'overview', component: () => import('../components/Overview.vue') },
  { path: '/html-layout', name: 'html-layout', component: () => import('../components/HtmlLayout.vue') },
]

// Records origin and target of every navigation before it proceeds.
export function recordNavigation(appStore) {
  return (to, from) => {
    if (from.name) appStore.commit('SET_LAST_ROUTE', routeRecord(from))
    if (to.name) appStore.commit('SET_CURRENT_ROUTE', routeRecord(to))
    return true
  }
}

export function createAppRouter(appStore = store, history = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  router.beforeEach(recordNavigation(appStore))
  return router
}

export { createMemoryHistory }
