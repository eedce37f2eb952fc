// The flows the action screen offers, by their action name: the steps each one
// walks, the operation type of its flash, and where its image comes from, which
// decides the folder its flash works in and how the image's path is found. The
// screens ask this table instead of comparing action names.

// The steps: each one's route (the router gives each its screen,
// components/main/<step>/index.vue, in this order) and, for a screen that runs a
// job, `job`: the desktop notice of the job's end may open it.
const STEPS = Object.freeze({
  action: { route: 'action' },
  environment: { route: 'environment-product' },
  modules: { route: 'modules' },
  build: { route: 'build', job: true },
  download: { route: 'download', job: true },
  flash: { route: 'flash', job: true },
})

// The route of each step.
export const STEP_ROUTES = Object.freeze(Object.fromEntries(Object.entries(STEPS).map(([step, { route }]) => [step, route])))

// The steps whose screen runs a job.
export const JOB_STEPS = Object.freeze(Object.keys(STEPS).filter((step) => STEPS[step].job === true))

// `image`: 'download' (downloaded into the workspace), 'build' (built in the
// workspace; its path is in the build's result record) or 'file' (an image the
// user chose, in its own folder).
export const FLOWS = Object.freeze({
  flash: Object.freeze({ steps: ['action', 'environment', 'download', 'flash'], operationType: 'download+flash', image: 'download' }),
  build: Object.freeze({ steps: ['action', 'environment', 'build', 'flash'], operationType: 'build+flash', image: 'build' }),
  'custom-build': Object.freeze({
    steps: ['action', 'environment', 'modules', 'build', 'flash'],
    operationType: 'build+flash',
    image: 'build',
  }),
  'direct-flash': Object.freeze({ steps: ['action', 'environment', 'flash'], operationType: 'flash', image: 'file' }),
})

export const isFlow = (action) => Object.hasOwn(FLOWS, action)

// The action's flow; an action without one walks the `fallback` flow (the
// download-and-flash one unless told).
export const flowOf = (action, fallback = 'flash') => FLOWS[isFlow(action) ? action : fallback]

const imageOf = (action) => (isFlow(action) ? FLOWS[action].image : '')
export const downloadsImage = (action) => imageOf(action) === 'download'
export const buildsImage = (action) => imageOf(action) === 'build'
export const flashesFile = (action) => imageOf(action) === 'file'

// The actions that build their image.
export const BUILD_ACTIONS = Object.freeze(Object.keys(FLOWS).filter(buildsImage))

// Position (from 1) of a step in the flow, 0 when it is not part of it.
export const stepNumberIn = (flow, step) => flow.steps.indexOf(step) + 1

// The routes of the steps before and after `step` in the flow ('' at either end).
export const routeBefore = (flow, step) => STEP_ROUTES[flow.steps[flow.steps.indexOf(step) - 1]] ?? ''
export const routeAfter = (flow, step) => {
  const at = flow.steps.indexOf(step)
  return at < 0 ? '' : (STEP_ROUTES[flow.steps[at + 1]] ?? '')
}

// The step buttons of a job page at `step` of the flow: the numbers of the steps
// before and after it, and the route back.
export function stepButtons(flow, step) {
  const here = stepNumberIn(flow, step)
  return { back: here - 1, next: here + 1, backRoute: routeBefore(flow, step) }
}

// The folder a flash works in: the chosen image's own folder for a file, the
// workspace for an image the flow made.
export const flashBase = (action, product) => (flashesFile(action) ? product.flashDir : product.workspace)
