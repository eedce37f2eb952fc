import { afterEach, describe, expect, it } from 'vitest'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { assembleCatalogue, mergeTexts, screenTextFiles } from './assemble'

const part = (source, tree) => ({ source, tree })

describe('merging screen texts into a catalogue', () => {
  it('adds each screen tree beside the shared groups and into them, leaving the inputs as they were', () => {
    const shared = { dialog: { yes: 'Yes' }, main: { version: 'Version ' } }
    const verify = { verify: { title: 'Verify', status: { done: 'Verified' } }, dialog: { 'cancel-verify': 'Stop?' } }
    const merged = mergeTexts(shared, [part('verify', verify), part('other', { dialog: { other: 'Other' } })])
    expect(merged).toEqual({
      dialog: { yes: 'Yes', 'cancel-verify': 'Stop?', other: 'Other' },
      main: { version: 'Version ' },
      verify: { title: 'Verify', status: { done: 'Verified' } },
    })
    expect(shared).toEqual({ dialog: { yes: 'Yes' }, main: { version: 'Version ' } })
    merged.verify.status.done = 'changed'
    expect(verify.verify.status.done).toBe('Verified')
  })

  it.each([
    ['a text of the shared catalogue', [part('a/texts.json', { dialog: { yes: 'Ja' } })], 'dialog.yes is in both shared.json and a/texts.json'],
    [
      'a text of another screen',
      [part('a/texts.json', { x: { title: 'A' } }), part('b/texts.json', { x: { title: 'B' } })],
      'x.title is in both a/texts.json and b/texts.json',
    ],
    ['a shared text as a group', [part('a/texts.json', { main: { version: { long: 'V' } } })], 'main.version is in both shared.json and a/texts.json'],
    ['a shared group as a text', [part('a/texts.json', { dialog: 'Dialog' })], 'dialog is in both shared.json and a/texts.json'],
  ])('refuses a screen that gives again %s', (_, parts, message) => {
    expect(() => mergeTexts({ dialog: { yes: 'Yes' }, main: { version: 'Version ' } }, parts, 'shared.json')).toThrow(message)
  })
})

describe('a language catalogue from the source tree', () => {
  let root
  afterEach(() => rmSync(root, { recursive: true, force: true }))

  const write = (path, value) => {
    mkdirSync(join(root, path, '..'), { recursive: true })
    writeFileSync(join(root, path), JSON.stringify(value))
  }

  it('merges every texts.json under components, at any depth, in the language asked for', () => {
    root = mkdtempSync(join(tmpdir(), 'catalogue-'))
    write('i18n/en-US.json', { dialog: { yes: 'Yes' } })
    write('i18n/ja-JP.json', { dialog: { yes: 'はい' } })
    write('components/main/verify/texts.json', { 'en-US': { verify: { title: 'Verify' } }, 'ja-JP': { verify: { title: '検証' } } })
    write('components/overview/texts.json', { 'en-US': { dialog: { stop: 'Stop' } }, 'ja-JP': { dialog: { stop: '停止' } } })
    // Not a texts file: a screen's other data is no catalogue.
    write('components/main/verify/fixture.json', { 'en-US': { verify: { title: 'Wrong' } } })

    expect(screenTextFiles(join(root, 'components'))).toEqual(['main/verify/texts.json', 'overview/texts.json'])
    const japanese = assembleCatalogue(root, 'ja-JP')
    expect(japanese.catalogue).toEqual({ dialog: { yes: 'はい', stop: '停止' }, verify: { title: '検証' } })
    expect(japanese.files).toEqual([
      join(root, 'i18n/ja-JP.json'),
      join(root, 'components/main/verify/texts.json'),
      join(root, 'components/overview/texts.json'),
    ])
    expect(assembleCatalogue(root, 'en-US').catalogue).toEqual({ dialog: { yes: 'Yes', stop: 'Stop' }, verify: { title: 'Verify' } })
  })

  it('names the files of a clash', () => {
    root = mkdtempSync(join(tmpdir(), 'catalogue-'))
    write('i18n/en-US.json', { verify: { title: 'Shared' } })
    write('components/main/verify/texts.json', { 'en-US': { verify: { title: 'Verify' } } })
    expect(() => assembleCatalogue(root, 'en-US')).toThrow(/verify.title is in both i18n\/en-US.json and components\/main\/verify\/texts.json/)
  })
})
