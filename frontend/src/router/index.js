import { createRouter, createWebHashHistory, createMemoryHistory } from 'vue-router'
import store from '../store'
// The shell and the first step come with the start script: the page's first
// paint waits for them, and a second round of chunk requests and compiling
// after the start script delayed it by a second or more on a busy machine.
import AppLayout from '../components/AppLayout.vue'
import ActionScreen from '../components/main/action/index.vue'

// Route records kept in the store: enough to compare and show, nothing reactive.
export function routeRecord(route) {
  return { name: route.name, path: route.path, fullPath: route.fullPath, query: { ...route.query } }
}

export const routes = [
  {
    path: '/',
    component: AppLayout,
    redirect: '/action',
    children: [
      { path: '/action', name: 'action', component: ActionScreen },
      {
        path: '/environment-product',
        name: 'environment-product',
        component: () => import('../components/main/environment/index.vue'),
      },
      { path: '/modules', name: 'modules', component: () => import('../components/main/modules/index.vue') },
      { path: '/build', name: 'build', component: () => import('../components/main/build/index.vue') },
      { path: '/download', name: 'download', component: () => import('../components/main/download/index.vue') },
      { path: '/flash', name: 'flash', component: () => import('../components/main/flash/index.vue') },
    ],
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
