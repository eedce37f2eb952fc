import { describe, expect, it } from 'vitest'
import { buildSteps, selectStep, stepKeysFor, stepNumber, stepTextKey, stepWidth } from './steps'
import { STEP_ROUTES } from './flows'
import { texts } from '../test/texts'

const en = texts('en-US')

const translate = (key) => `<${key}>`

describe('step lists', () => {
  it.each([
    ['flash', ['action', 'environment', 'download', 'flash']],
    ['build', ['action', 'environment', 'build', 'flash']],
    ['custom-build', ['action', 'environment', 'modules', 'build', 'flash']],
    ['direct-flash', ['action', 'environment', 'flash']],
    ['something-else', ['action', 'environment', 'download', 'flash']],
    ['', ['action', 'environment', 'download', 'flash']],
    ['constructor', ['action', 'environment', 'download', 'flash']],
  ])('%j walks %j', (action, keys) => {
    expect(stepKeysFor(action)).toEqual(keys)
    const steps = buildSteps(action, 'action', translate)
    expect(steps.map((s) => s.key)).toEqual(keys)
    expect(steps.map((s) => s.number)).toEqual(keys.map((_, i) => `0${i + 1}`))
  })

  it('labels each step with its catalogue text and marks the environment step small', () => {
    const steps = buildSteps('custom-build', 'action', translate)
    expect(steps.map((s) => s.text)).toEqual([
      '<side-menu.action-page>',
      '<side-menu.environment-page>',
      '<side-menu.modules-page>',
      '<side-menu.build-page>',
      '<side-menu.flash-page>',
    ])
    expect(steps.filter((s) => s.small).map((s) => s.key)).toEqual(['environment'])
  })

  it('has a label in the catalogue for every step', () => {
    for (const step of Object.keys(STEP_ROUTES)) {
      const [group, leaf] = stepTextKey(step).split('.')
      expect(en[group][leaf], step).toMatch(/\S/)
    }
  })

  it('selects exactly the current step, the first when the key is not in the list', () => {
    expect(buildSteps('build', 'build', translate).map((s) => s.selected)).toEqual([false, false, true, false])
    expect(buildSteps('build', 'download', translate).map((s) => s.selected)).toEqual([true, false, false, false])
    const moved = selectStep(buildSteps('flash', 'action', translate), 'flash')
    expect(moved.map((s) => s.selected)).toEqual([false, false, false, true])
  })

  it.each([
    [3, 'calc(33.3333% - 12px)'],
    [4, 'calc(25% - 12px)'],
    [5, 'calc(20% - 12px)'],
    [6, 'calc(16.6667% - 12px)'],
  ])('%i steps are each %s wide', (count, width) => {
    expect(stepWidth(count)).toBe(width)
  })

  it('numbers a step within its flow', () => {
    expect(stepNumber('custom-build', 'flash')).toBe(5)
    expect(stepNumber('direct-flash', 'flash')).toBe(3)
    expect(stepNumber('flash', 'modules')).toBe(0)
  })
})
