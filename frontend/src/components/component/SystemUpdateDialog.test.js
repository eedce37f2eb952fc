import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SystemUpdateDialog from './SystemUpdateDialog.vue'
import { fakeRuntime, mountWithApp, settle } from '../../test/helpers'
import { setLocale } from '../../i18n'

const NOTES = [
  { version: '1.1.0', date: '2025-06-01', releaseNotes: { 'Bug Fix': ['Fixed a crash'], Enhancement: [], 'New Features': ['Dashboard', 'Gauges'] } },
  { version: '1.0.15', date: '2025-05-01', releaseNotes: { 'Bug Fix': ['Another fix'], Enhancement: ['Faster'], 'New Features': [] } },
]

let wrapper = null
async function mountDialog(answer) {
  const rt = (window.tarnwick = fakeRuntime({ FetchSystemUpdateNotes: () => answer }))
  ;({ wrapper } = mountWithApp(SystemUpdateDialog, { props: { modelValue: true }, attachTo: document.body }))
  await settle(10)
  return rt
}
const q = (test) => document.querySelector(`[data-test=${test}]`)
const sections = () => [...document.querySelectorAll('[data-section]')].map((s) => [s.querySelector('h3').textContent, [...s.querySelectorAll('li')].map((li) => li.textContent)])

beforeEach(() => setLocale('en-US'))
afterEach(() => {
  wrapper?.unmount()
  delete window.tarnwick
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('update dialog', () => {
  it('fetches the notes once and shows the first version with its non-empty sections', async () => {
    const rt = await mountDialog(JSON.stringify(NOTES))
    expect(rt.calls).toEqual([['FetchSystemUpdateNotes']])
    expect(q('update-title').textContent).toBe('System Update Notification')
    expect(q('update-version').textContent).toBe('1.1.0')
    expect(q('update-date').textContent).toBe('2025-06-01')
    expect(sections()).toEqual([
      ['New Feature', ['Dashboard', 'Gauges']],
      ['Bug Fix', ['Fixed a crash']],
    ])
  })

  it('pages through the versions with Previous, the counter and Next', async () => {
    await mountDialog(JSON.stringify(NOTES))
    expect(q('update-counter').textContent).toBe('1 / 2')
    expect(q('update-previous')).toBeNull()
    q('update-next').click()
    await settle()
    expect(q('update-counter').textContent).toBe('2 / 2')
    expect(q('update-version').textContent).toBe('1.0.15')
    expect(sections()).toEqual([
      ['Enhancement', ['Faster']],
      ['Bug Fix', ['Another fix']],
    ])
    expect(q('update-next')).toBeNull()
    q('update-previous').click()
    await settle()
    expect(q('update-version').textContent).toBe('1.1.0')
  })

  it('one version: no Previous, Next or counter', async () => {
    await mountDialog(JSON.stringify(NOTES.slice(0, 1)))
    expect(q('update-pager')).toBeNull()
  })

  it.each([['null'], ['{broken']])('an answer of %s leaves an empty card', async (text) => {
    await mountDialog(text)
    expect(q('update-version').textContent).toBe('')
    expect(sections()).toEqual([])
  })

  it.each([
    ['en-US', 'The program will close and install the update. Are you sure?'],
    ['zh-TW', '系統將會關閉主程式並進行更新，是否確定？'],
    ['ja-JP', 'プログラムを終了して更新します。よろしいですか？'],
  ])('Update Now asks in the page\'s own dialog in %s: Cancel keeps it open, Yes closes and starts', async (code, question) => {
    await setLocale(code)
    const confirm = vi.fn(() => true)
    vi.stubGlobal('confirm', confirm)
    await mountDialog(JSON.stringify(NOTES))
    q('update-now').click()
    await settle()
    expect(q('update-confirm-text').textContent).toBe(question)
    expect(q('update-confirm-note').textContent).not.toBe('')
    q('update-confirm-no').click()
    await settle()
    expect(wrapper.emitted('start')).toBeUndefined()
    expect(wrapper.emitted('update:open')).toBeUndefined()
    q('update-now').click()
    await settle()
    q('update-confirm-yes').click()
    await settle()
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
    expect(wrapper.emitted('update:open')).toEqual([[false]])
    expect(wrapper.emitted('start')).toEqual([[true]])
    // The web view's own box, titled with the page's address, is never used.
    expect(confirm).not.toHaveBeenCalled()
  })

  it('Update Later closes without starting', async () => {
    await mountDialog(JSON.stringify(NOTES))
    q('update-later').click()
    expect(wrapper.emitted('update:open')).toEqual([[false]])
    expect(wrapper.emitted('later')).toEqual([[]])
    expect(wrapper.emitted('start')).toBeUndefined()
  })
})
