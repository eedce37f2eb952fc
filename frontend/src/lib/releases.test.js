import { describe, expect, it } from 'vitest'
import { compareReleaseLabels, orderReleases, releaseLabel } from './releases'
import { bareRelease } from './naming'

describe('release labels', () => {
  it.each([
    ['V2.0.0', 'V2.0.0 (GA)'],
    ['V2.1.0', 'V2.1.0 (BETA)'],
    ['V2.1.3', 'V2.1.3 (ALPHA)'],
    ['V2.0.3', 'V2.0.3 (ALPHA)'],
    ['V0.0.0', 'V0.0.0 (GA)'],
    ['V1.10.00', 'V1.10.00 (BETA)'],
    ['LATEST', 'LATEST'],
    ['V1.2', 'V1.2'],
    ['v1.2.3', 'v1.2.3'],
    ['V1.2.3-rc1', 'V1.2.3-rc1'],
    ['2024.04', '2024.04'],
    ['', ''],
  ])('%s is shown as %s', (name, label) => {
    expect(releaseLabel(name)).toBe(label)
  })

  it('gives the bare name back from every label', () => {
    for (const name of ['V2.0.0', 'V2.1.0', 'V2.1.3', 'LATEST', 'V1.2']) expect(bareRelease(releaseLabel(name))).toBe(name)
  })
})

describe('release order', () => {
  it('puts LATEST first, then larger numbers first, compared numerically', () => {
    const catalogue = ['V1.0.0', 'LATEST', 'V1.10.0', 'V1.2.3']
    expect(orderReleases(catalogue.map(releaseLabel))).toEqual([
      'LATEST',
      'V1.10.0 (BETA)',
      'V1.2.3 (ALPHA)',
      'V1.0.0 (GA)',
    ])
  })

  it('counts a missing position as 0 and keeps catalogue order for equal numbers', () => {
    const items = [
      { name: 'V1.2', id: 'a' },
      { name: 'V1.2.0', id: 'b' },
      { name: 'V1.2.1', id: 'c' },
      { name: 'V1.2.0', id: 'd' },
      { name: 'LATEST', id: 'e' },
      { name: 'V2', id: 'f' },
    ]
    expect(orderReleases(items, (i) => releaseLabel(i.name)).map((i) => i.id)).toEqual(['e', 'f', 'c', 'a', 'b', 'd'])
    expect(compareReleaseLabels('V1.2', 'V1.2.0 (GA)')).toBe(0)
  })

  it('does not change the list it is given', () => {
    const list = ['V1.0.0', 'V2.0.0']
    orderReleases(list)
    expect(list).toEqual(['V1.0.0', 'V2.0.0'])
  })
})
