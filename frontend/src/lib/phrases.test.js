import { describe, expect, it } from 'vitest'
import { phrases } from './phrases'
import { texts } from '../test/texts'

const ja = texts('ja-JP')
const zhCN = texts('zh-CN')
const zhTW = texts('zh-TW')

describe('title phrases', () => {
  it.each([
    ['en-US', 'Download image and flash'],
    ['ko-KR', 'BSP 빌드 및 플래시'],
    ['ja-JP', ''],
  ])('%s %j stays whole', (locale, text) => {
    expect(phrases(text, locale)).toEqual([text])
  })

  it.each([
    ['ja-JP', ja],
    ['zh-CN', zhCN],
    ['zh-TW', zhTW],
  ])('%s: every action title gives its text back, and no phrase is one lone character', (locale, catalogue) => {
    for (const key of ['title', 'action-1', 'action-2', 'action-3']) {
      const text = catalogue.action[key]
      const parts = phrases(text, locale)
      expect(parts.join(''), key).toBe(text)
      if (parts.length > 1) expect(parts.filter((p) => [...p.trim()].length <= 1), key).toEqual([])
    }
  })

  it('keeps a Japanese verb whole at the end of a title', () => {
    const parts = phrases('イメージをダウンロードして書き込む', 'ja-JP')
    expect(parts.length).toBeGreaterThan(1)
    expect(parts.at(-1).endsWith('込む')).toBe(true)
    expect(parts.at(-1).length).toBeGreaterThan(1)
  })
})
