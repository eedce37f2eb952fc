import { describe, expect, it } from 'vitest'
import { SETTINGS_KEY, readSettings, updateSettings, writeSettings } from './settings'

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial))
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    raw: (k) => data.get(k),
  }
}

describe('persisted settings', () => {
  it('stores "{}" when the key is absent and yields an empty object', () => {
    const storage = memoryStorage()
    expect(readSettings(storage)).toEqual({})
    expect(storage.raw(SETTINGS_KEY)).toBe('{}')
  })

  it('reads what was written', () => {
    const storage = memoryStorage()
    expect(writeSettings({ language: 'ja-JP', theme: 'light' }, storage)).toBe(true)
    expect(JSON.parse(storage.raw(SETTINGS_KEY))).toEqual({ language: 'ja-JP', theme: 'light' })
    expect(readSettings(storage)).toEqual({ language: 'ja-JP', theme: 'light' })
  })

  it.each([
    ['null', null],
    ['an array', ['ja-JP']],
    ['a text', 'dark'],
    ['a number', 3],
    ['undefined', undefined],
  ])('refuses to write %s', (_, value) => {
    const storage = memoryStorage({ [SETTINGS_KEY]: '{"theme":"light"}' })
    expect(writeSettings(value, storage)).toBe(false)
    expect(storage.raw(SETTINGS_KEY)).toBe('{"theme":"light"}')
  })

  it.each([['[1,2]'], ['"text"'], ['not json'], ['null']])('reads a stored %s that is no object as empty, without rewriting it', (raw) => {
    const storage = memoryStorage({ [SETTINGS_KEY]: raw })
    expect(readSettings(storage)).toEqual({})
    expect(storage.raw(SETTINGS_KEY)).toBe(raw)
  })

  it('updates one field and keeps the others', () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: '{"language":"ko-KR","theme":"dark"}' })
    updateSettings({ theme: 'light' }, storage)
    expect(readSettings(storage)).toEqual({ language: 'ko-KR', theme: 'light' })
  })
})
