import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { JOB_PAGE_EVENT, followJobPages, jobPageRoute } from './jobPage'
import { STEP_ROUTES } from './flows'

// Each step's screen source, by step.
const screens = Object.fromEntries(
  Object.entries(import.meta.glob('../components/main/*/index.vue', { query: '?raw', import: 'default', eager: true })).map(([file, text]) => [
    file.split('/').at(-2),
    text,
  ]),
)

const blank = { template: '<div/>' }

function setUp() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: ['/action', '/download', '/build', '/flash', '/overview'].map((path) => ({ path, component: blank })),
  })
  const handlers = {}
  followJobPages((name, callback) => {
    handlers[name] = callback
  }, router)
  return { router, deliver: (text) => handlers[JOB_PAGE_EVENT](text) }
}

describe("a job's page asked for by the desktop notice", () => {
  it('names only the pages of the three jobs', () => {
    for (const route of ['/download', '/build', '/flash']) expect(jobPageRoute(route)).toBe(route)
    for (const text of ['/overview', '', 'build', '/build/../x', 'https://example.org/', null, undefined, 3])
      expect(jobPageRoute(text), String(text)).toBeNull()
  })

  it('follows the page of every screen that runs a job, and of no other step', () => {
    const steps = Object.keys(STEP_ROUTES)
    expect(Object.keys(screens).sort()).toEqual([...steps].sort())
    const runsJob = (step) => /<JobScreen[\s>]/.test(screens[step])
    expect(steps.filter(runsJob).sort()).toEqual(['build', 'download', 'flash'])
    for (const step of steps) expect(jobPageRoute(`/${STEP_ROUTES[step]}`), step).toBe(runsJob(step) ? `/${STEP_ROUTES[step]}` : null)
  })

  it("goes to the job's page, and nowhere on any other text", async () => {
    const { router, deliver } = setUp()
    await router.push('/overview')
    await deliver('/flash')
    expect(router.currentRoute.value.path).toBe('/flash')
    // Already there: no navigation.
    expect(deliver('/flash')).toBeNull()
    for (const text of ['/overview', 'javascript:alert(1)', '#/action']) {
      expect(deliver(text)).toBeNull()
      expect(router.currentRoute.value.path).toBe('/flash')
    }
  })
})
