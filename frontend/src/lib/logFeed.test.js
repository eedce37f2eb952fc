import { describe, expect, it } from 'vitest'
import { feedLog, feedRedrawnLog, fileLog, lastLines, reloadLog } from './logFeed'

const view = (items) => items.map((i) => [i.source, i.text, i.transient])

describe('log feed', () => {
  it('gives two permanent lines and one progress text for two lines and a "\\r" piece', () => {
    const items = feedLog([], 'first\nsecond\n\r 10% ', 'build')
    expect(view(items)).toEqual([
      ['build', 'first', false],
      ['build', 'second', false],
      ['build', '10%', true],
    ])
  })

  it('replaces the progress text with a chunk that is only a "\\r" piece', () => {
    let items = feedLog([], 'first\nsecond\n\r10%', 'build')
    items = feedLog(items, '\r55%', 'build')
    expect(view(items)).toEqual([
      ['build', 'first', false],
      ['build', 'second', false],
      ['build', '55%', true],
    ])
  })

  it('removes the progress text when a plain line follows', () => {
    let items = feedLog([], 'first\n\r10%', 'build')
    items = feedLog(items, 'done', 'build')
    expect(view(items)).toEqual([
      ['build', 'first', false],
      ['build', 'done', false],
    ])
  })

  it('trims a "\\r" at the start of a middle piece into a normal line', () => {
    const items = feedLog([], 'one\n\rtwo\nthree', 'flash')
    expect(view(items)).toEqual([
      ['flash', 'one', false],
      ['flash', 'two', false],
      ['flash', 'three', false],
    ])
  })

  it('keeps the progress text of another source', () => {
    let items = feedLog([], '\rbuilding 3/10', 'build')
    items = feedLog(items, 'container up', 'docker')
    expect(view(items)).toEqual([
      ['build', 'building 3/10', true],
      ['docker', 'container up', false],
    ])
  })

  it('drops empty pieces and an empty progress text', () => {
    const items = feedLog([], '\n  \nline\n\r   ', 'build')
    expect(view(items)).toEqual([['build', 'line', false]])
  })

  it('pushes the oldest item out with the 101st', () => {
    let items = []
    for (let i = 1; i <= 100; i++) items = feedLog(items, `line ${i}`, 'build')
    expect(items).toHaveLength(100)
    expect(items[0].text).toBe('line 1')
    items = feedLog(items, 'line 101', 'build')
    expect(items).toHaveLength(100)
    expect(items[0].text).toBe('line 2')
    expect(items[99].text).toBe('line 101')
  })

  it('gives every item a new, growing id and never changes an item', () => {
    const a = feedLog([], 'x\ny', 'build')
    const b = feedLog(a, 'z', 'build')
    const ids = b.map((i) => i.id)
    expect(new Set(ids).size).toBe(3)
    expect(ids).toEqual([...ids].sort((p, q) => p - q))
    expect(Object.isFrozen(b[0])).toBe(true)
    expect(b[0]).toBe(a[0])
  })
})

describe('reloading a log from its file', () => {
  it('takes the last 100 lines as one chunk', () => {
    const text = Array.from({ length: 150 }, (_, i) => `l${i + 1}`).join('\n') + '\n'
    const items = reloadLog(text, 'build')
    expect(items).toHaveLength(100)
    expect(items[0].text).toBe('l51')
    expect(items[99].text).toBe('l150')
  })

  it('handles a short file and an empty one', () => {
    expect(lastLines('a\nb', 100)).toEqual(['a', 'b'])
    expect(reloadLog('', 'flash')).toEqual([])
  })
})

describe('a log of redrawn lines', () => {
  const texts = (items) => items.map((item) => item.text)

  it('appends each chunk trimmed, one line per line, in its last drawn form, and keeps the last 100', () => {
    let items = []
    for (let i = 1; i <= 101; i++) items = feedRedrawnLog(items, `[2025-05-01 10:00:00] line ${i}\n`, 'download')
    expect(items).toHaveLength(100)
    expect(items[0].text).toBe('[2025-05-01 10:00:00] line 2')
    expect(items[99].text).toBe('[2025-05-01 10:00:00] line 101')
    const start = feedRedrawnLog([], 'a', 'download')
    expect(texts(feedRedrawnLog(start, '  b\nc\r\n\n', 'download'))).toEqual(['a', 'b', 'c'])
    expect(texts(feedRedrawnLog([], 'x\n\r10%\r20%', 'download'))).toEqual(['x', '20%'])
    expect(texts(feedRedrawnLog(start, '   ', 'download'))).toEqual(['a'])
    expect(feedRedrawnLog([], 'x\r20%', 'download').every((item) => !item.transient && item.source === 'download')).toBe(true)
    expect(feedRedrawnLog([], null, 'download')).toEqual([])
  })

  it('shows its file line for line, blank lines kept, the last 100 only', () => {
    expect(texts(fileLog('[t] one\n\n  [t] two\n', 'download'))).toEqual(['[t] one', '', '  [t] two'])
    const long = Array.from({ length: 105 }, (_, i) => `l${i + 1}`).join('\n')
    expect(texts(fileLog(long, 'download'))).toEqual(Array.from({ length: 100 }, (_, i) => `l${i + 6}`))
    expect(fileLog('', 'download')).toEqual([])
  })
})
