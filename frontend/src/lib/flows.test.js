import { describe, expect, it } from 'vitest'
import { BUILD_ACTIONS, FLOWS, STEP_ROUTES, buildsImage, downloadsImage, flashBase, flashesFile, flowOf, isFlow, routeAfter, routeBefore, stepButtons, stepNumberIn } from './flows'

describe('flows', () => {
  it.each([
    ['flash', 'download+flash', [true, false, false], 'download', 'download'],
    ['build', 'build+flash', [false, true, false], 'build', 'build'],
    ['custom-build', 'build+flash', [false, true, false], 'modules', 'build'],
    ['direct-flash', 'flash', [false, false, true], 'flash', 'environment-product'],
  ])('%s: operation %s, image kind, next route after selection %s, route before the flash %s', (action, type, kinds, next, beforeFlash) => {
    expect(flowOf(action).operationType).toBe(type)
    expect([downloadsImage(action), buildsImage(action), flashesFile(action)]).toEqual(kinds)
    expect(routeAfter(flowOf(action), 'environment')).toBe(next)
    expect(routeBefore(flowOf(action), 'flash')).toBe(beforeFlash)
  })

  it('every flow starts with the action and selection, ends with the flash, and names routes that exist', () => {
    for (const flow of Object.values(FLOWS)) {
      expect(flow.steps.slice(0, 2)).toEqual(['action', 'environment'])
      expect(flow.steps.at(-1)).toBe('flash')
      for (const step of flow.steps) expect(STEP_ROUTES[step]).toBeTruthy()
    }
  })

  it('an unknown action is no flow: it walks the fallback, and its image is of no kind', () => {
    for (const action of ['', 'flash+', 'toString', undefined]) {
      expect(isFlow(action)).toBe(false)
      expect(flowOf(action)).toBe(FLOWS.flash)
      expect(flowOf(action, 'custom-build')).toBe(FLOWS['custom-build'])
      expect([downloadsImage(action), buildsImage(action), flashesFile(action)]).toEqual([false, false, false])
    }
    expect(BUILD_ACTIONS).toEqual(['build', 'custom-build'])
  })

  it('numbers steps from 1, and has no route beyond either end or for a step outside the flow', () => {
    expect(stepNumberIn(FLOWS['custom-build'], 'build')).toBe(4)
    expect(stepNumberIn(FLOWS.flash, 'build')).toBe(0)
    expect(routeBefore(FLOWS.flash, 'action')).toBe('')
    expect(routeAfter(FLOWS.flash, 'flash')).toBe('')
    expect(routeAfter(FLOWS.flash, 'modules')).toBe('')
    expect(routeBefore(FLOWS.flash, 'modules')).toBe('')
  })

  it('gives a job page\'s step buttons: the steps around it and the route back', () => {
    expect(stepButtons(FLOWS.flash, 'download')).toEqual({ back: 2, next: 4, backRoute: 'environment-product' })
    expect(stepButtons(FLOWS['custom-build'], 'build')).toEqual({ back: 3, next: 5, backRoute: 'modules' })
  })

  it('a flash works in the chosen image\'s folder for a file, in the workspace otherwise', () => {
    const product = { workspace: '/ws', flashDir: '/images' }
    expect(['flash', 'build', 'custom-build', 'direct-flash', 'other'].map((a) => flashBase(a, product))).toEqual(['/ws', '/ws', '/ws', '/images', '/ws'])
  })
})
