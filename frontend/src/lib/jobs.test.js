import { describe, expect, it } from 'vitest'
import { jobRecord, wholePercent } from './jobs'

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
