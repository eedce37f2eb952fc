import { describe, expect, it } from 'vitest'
import { folderChoice } from './folderChoice'

describe('folder chooser answers', () => {
  it.each([
    ['', { chosen: false, failure: '' }],
    [null, { chosen: false, failure: '' }],
    ['err no display!', { chosen: false, failure: 'no display' }],
    ['/home/me/work', { chosen: true, dir: '/home/me/work' }],
    ['/home/me/err x!', { chosen: true, dir: '/home/me/err x!' }],
  ])('%j', (answer, meaning) => {
    expect(folderChoice(answer)).toEqual(meaning)
  })
})
