import { describe, expect, it } from 'vitest'
import { JOB, jobPhase, jobRecord, mountPlan, wholePercent } from './jobs'

describe('a job record and its percent', () => {
  it('reads the record from its text or as the object, and nothing else', () => {
    expect(jobRecord('{"percent": 5}')).toEqual({ percent: 5 })
    const record = { status: 'Success' }
    expect(jobRecord(record)).toBe(record)
    for (const payload of ['{"percent": ', 'null', '42', '"text"', null, undefined, 7]) expect(jobRecord(payload)).toBeNull()
  })

  it('takes the percent whole, between 0 and 100, or none', () => {
    const cases = [
      [12.9, 12],
      ['64', 64],
      [100, 100],
      [140, 100],
      [-3, 0],
      [0.5, 0],
      ['abc', null],
      [undefined, null],
      [Infinity, null],
    ]
    for (const [value, want] of cases) expect(wholePercent(value), String(value)).toBe(want)
  })
})

describe('a job page\'s opening', () => {
  it.each([
    ['environment-product', ['modules'], 'ask-override'],
    ['modules', ['modules'], 'start'],
    ['modules', [], 'completed'],
    ['overview', ['modules'], 'record'],
    ['flash', ['modules'], 'completed'],
    [undefined, ['modules'], 'completed'],
    [undefined, [undefined], 'completed'],
  ])('arriving from %s (starting from %j): %s', (from, startsFrom, plan) => {
    expect(mountPlan(from, startsFrom)).toBe(plan)
  })
})

describe('what a job panel shows of a state', () => {
  it.each([
    [JOB.COMPLETED, true, 'completed'],
    [JOB.FAILED, true, 'failed'],
    [JOB.RUNNING, true, 'progress'],
    [JOB.IDLE, true, 'progress'],
    [JOB.COMPLETED, false, 'completed'],
    [JOB.FAILED, false, 'failed'],
    [JOB.RUNNING, false, 'progress'],
    [JOB.IDLE, false, ''],
  ])('state %i, progress before the start %s: %j', (state, idleShowsProgress, phase) => {
    expect(jobPhase(state, idleShowsProgress)).toBe(phase)
  })
})
