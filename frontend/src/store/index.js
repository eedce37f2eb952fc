import { createStore } from 'vuex'

// The page's copy of the backend's product selection. `tokenRequired` lives on the
// page only; the backend ignores it.
export function emptyProduct() {
  return {
    platform: '',
    chipSetName: '',
    boardName: '',
    systemVersion: '',
    distroVersion: '',
    RAMSize: '',
    storageType: '',
    storageTypeList: [],
    workspace: '',
    flashDir: '',
    downloadURL: '',
    checksumURL: '',
    sbomURL: '',
    releaseURL: '',
    manifestXML: '',
    branchName: '',
    buildFolder: '',
    modular: false,
    yoctoDownloadsPath: '',
    tokenRequired: false,
  }
}

export function initialState() {
  return {
    product: emptyProduct(),
    lastRoute: null,
    currentRoute: null,
    action: 'flash',
    // Held in memory only, never persisted.
    adminPassword: '',
    // The newer version the user put off with "Update Later" in this run.
    updateLater: '',
  }
}

export const getters = {
  productState: (state) => state.product,
  lastRouteState: (state) => state.lastRoute,
  currentRouteState: (state) => state.currentRoute,
  actionState: (state) => state.action,
  adminPasswordState: (state) => state.adminPassword,
  updateLaterState: (state) => state.updateLater,
}

export const mutations = {
  SET_PRODUCT(state, product) {
    state.product = product
  },
  SET_LAST_ROUTE(state, route) {
    state.lastRoute = route
  },
  SET_CURRENT_ROUTE(state, route) {
    state.currentRoute = route
  },
  SET_ACTION(state, action) {
    state.action = action
  },
  SET_ADMIN_PASSWORD(state, password) {
    state.adminPassword = password
  },
  SET_UPDATE_LATER(state, version) {
    state.updateLater = version
  },
  CLEAN_PRODUCT(state) {
    state.product = emptyProduct()
  },
}

export function createAppStore() {
  return createStore({ state: initialState, getters, mutations, strict: false })
}

export default createAppStore()
