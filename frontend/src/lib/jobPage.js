import { JOB_STEPS, STEP_ROUTES } from './flows'

// The backend asks for a job's page when the user clicks the desktop notice
// that told of the job's end; the text is the page's route.
export const JOB_PAGE_EVENT = 'showJobPage'

// Every job screen's page, from the step table: a new job screen needs no line here.
const JOB_PAGES = Object.freeze(JOB_STEPS.map((step) => `/${STEP_ROUTES[step]}`))

// The route the event names, or null for anything that is not a job's page.
export function jobPageRoute(text) {
  return JOB_PAGES.includes(text) ? text : null
}

// Follows the event for the page's life: `on` is the bridge's subscription.
// The handler answers the navigation it started, if any.
export function followJobPages(on, router) {
  on(JOB_PAGE_EVENT, (text) => {
    const route = jobPageRoute(text)
    if (route && router.currentRoute.value.path !== route) return router.push(route)
    return null
  })
}
