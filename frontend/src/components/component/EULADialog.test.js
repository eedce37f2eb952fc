import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import EULADialog from './EULADialog.vue'
import { mountWithApp, settle } from '../../test/helpers'
import { setLocale } from '../../i18n'

let wrapper = null
const q = (test) => document.querySelector(`[data-test=${test}]`)

beforeEach(() => setLocale('en-US'))
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
})

describe('agreement dialog', () => {
  it('shows the text; Accept stays disabled until the box is ticked; no close mark', async () => {
    const accepted = []
    ;({ wrapper } = mountWithApp(EULADialog, {
      props: { modelValue: true, content: 'TERMS\n  1. keep', onAccept: () => accepted.push(1) },
      attachTo: document.body,
    }))
    await settle()
    expect(q('eula-content').textContent).toBe('TERMS\n  1. keep')
    expect(q('eula-dialog').textContent).toContain('Please read and accept the agreement before using Tarnwick Application.')
    expect(q('dialog-close')).toBeNull()
    expect(q('eula-accept').disabled).toBe(true)
    q('eula-accept').click()
    expect(accepted).toEqual([])
    q('eula-tick').querySelector('input').click()
    await settle()
    expect(q('eula-accept').disabled).toBe(false)
    q('eula-accept').click()
    await settle()
    expect(accepted).toEqual([1])
  })

  it('reads "Saving..." and takes no second click while the owner saves', async () => {
    let finish
    const calls = []
    ;({ wrapper } = mountWithApp(EULADialog, {
      props: { modelValue: true, onAccept: () => new Promise((r) => calls.push(1) && (finish = r)) },
      attachTo: document.body,
    }))
    await settle()
    q('eula-tick').querySelector('input').click()
    await settle()
    q('eula-accept').click()
    await settle()
    expect(q('eula-accept').textContent.trim()).toBe('Saving...')
    expect(q('eula-accept').disabled).toBe(true)
    q('eula-accept').click()
    finish()
    await settle()
    expect(calls).toEqual([1])
    expect(q('eula-accept').textContent.trim()).toBe('Accept')
  })
})
