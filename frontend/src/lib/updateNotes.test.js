import { describe, expect, it } from 'vitest'
import { noteSections, pager, readUpdateNotes } from './updateNotes'

const notes = [
  { version: '1.1.0', date: '2025-06-01', releaseNotes: { 'Bug Fix': ['b'], Enhancement: [], 'New Features': ['n1', 'n2'], Other: ['x'] } },
  { version: '1.0.15', date: '2025-05-01', releaseNotes: { 'Bug Fix': ['c'] } },
]

describe('update notes', () => {
  it('reads a list and nothing from "", "null" or junk', () => {
    expect(readUpdateNotes(JSON.stringify(notes))).toEqual(notes)
    for (const text of ['', 'null', '{', '{"version":"1"}', undefined]) expect(readUpdateNotes(text)).toEqual([])
  })

  it('shows the three known sections in their order, each only when it has entries', () => {
    expect(noteSections(notes[0])).toEqual([
      { key: 'app-update.new-feature', items: ['n1', 'n2'] },
      { key: 'app-update.bug-fix', items: ['b'] },
    ])
    expect(noteSections({ version: '1' })).toEqual([])
  })

  it('pager: one version shows neither Previous, Next nor the counter', () => {
    expect(pager(0, 1)).toEqual({ previous: false, next: false, counter: '' })
    expect(pager(0, 3)).toEqual({ previous: false, next: true, counter: '1 / 3' })
    expect(pager(1, 3)).toEqual({ previous: true, next: true, counter: '2 / 3' })
    expect(pager(2, 3)).toEqual({ previous: true, next: false, counter: '3 / 3' })
  })
})
