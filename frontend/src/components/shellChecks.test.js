// The shell's agreement and update checks and its notification bell, through the
// mounted shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import App from '../App.vue'
import { createAppStore } from '../store'
import { i18n, setLocale } from '../i18n'
import { appRouter, fakeRuntime, settle, waitUntil } from '../test/helpers'

let current = null
async function startShell(operations, { password = '' } = {}) {
  const rt = (window.tarnwick = fakeRuntime({ GetVersion: () => 'v1.0.13', CheckEULAAccepted: () => true, ...operations }))
  const store = createAppStore()
  if (password) store.commit('SET_ADMIN_PASSWORD', password)
  const router = appRouter(store)
  router.push('/')
  await router.isReady()
  current = mount(App, { attachTo: document.body, global: { plugins: [store, router, i18n, ElementPlus] } })
  await waitUntil(() => document.querySelector('#version')?.textContent === 'v1.0.13')
  await settle(10)
  return { rt, store, router }
}

const q = (test) => document.querySelector(`[data-test=${test}]`)
const names = (rt) => rt.calls.map(([n]) => n)

async function typePassword(text) {
  const input = q('admin-password-input').querySelector('input')
  input.value = text
  input.dispatchEvent(new Event('input'))
  await settle()
  q('admin-password-confirm').click()
}

beforeEach(async () => {
  localStorage.clear()
  await setLocale('en-US')
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.stubGlobal('confirm', () => true)
})
afterEach(() => {
  current?.unmount()
  current = null
  delete window.tarnwick
  document.body.innerHTML = ''
  document.documentElement.className = ''
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('agreement check', () => {
  it('an accepted agreement shows nothing and fetches no text', async () => {
    const { rt } = await startShell({ GetEULAContent: () => 'TEXT' })
    expect(q('eula-dialog')).toBeNull()
    expect(names(rt)).not.toContain('GetEULAContent')
    // The check comes before the version.
    expect(names(rt).indexOf('CheckEULAAccepted')).toBeLessThan(names(rt).indexOf('GetVersion'))
  })

  it('not accepted: the dialog with the text; a failed save keeps it up with a toast; a good one closes it', async () => {
    let saves = 0
    const { rt } = await startShell({
      CheckEULAAccepted: () => false,
      GetEULAContent: () => 'THE AGREEMENT',
      AcceptEULA: () => (++saves === 1 ? Promise.reject('permission denied') : null),
    })
    // Each dialog's code comes when it first opens.
    await waitUntil(() => q('eula-content'))
    expect(q('eula-content').textContent).toBe('THE AGREEMENT')
    q('eula-tick').querySelector('input').click()
    await settle()
    q('eula-accept').click()
    await waitUntil(() => document.querySelector('.el-notification'))
    expect(document.querySelector('.el-notification').textContent).toContain('Failed to save EULA acceptance. Please try again.')
    expect(q('eula-dialog')).not.toBeNull()
    q('eula-accept').click()
    await waitUntil(() => q('eula-dialog') === null)
    expect(names(rt).filter((n) => n === 'AcceptEULA')).toHaveLength(2)
  })

  it.each([
    ['the check fails', { CheckEULAAccepted: () => Promise.reject('disk error'), GetEULAContent: () => 'T' }],
    ['the text cannot be read', { CheckEULAAccepted: () => false, GetEULAContent: () => Promise.reject('no text') }],
  ])('%s: the dialog asks all the same', async (_, ops) => {
    await startShell(ops)
    await waitUntil(() => q('eula-dialog'))
  })
})

describe('update check', () => {
  const newer = {
    CheckSystemUpdate: () => JSON.stringify({ newest: true, version: 'v1.1.0' }),
    FetchSystemUpdateNotes: () => JSON.stringify([{ version: '1.1.0', date: 'd', releaseNotes: { 'New Features': ['x'] } }]),
    ValidatePassword: (p) => p === 'good',
    PerformSystemUpdate: () => new Promise(() => {}),
  }

  it('no newer version: no dialog; a rejected check leaves the shell usable', async () => {
    await startShell({ CheckSystemUpdate: () => JSON.stringify({ newest: false, version: 'v1.0.13' }) })
    expect(q('update-dialog')).toBeNull()
    current.unmount()
    document.body.innerHTML = ''
    await startShell({ CheckSystemUpdate: () => Promise.reject('offline') })
    expect(q('update-dialog')).toBeNull()
    expect(q('tool-dashboard')).not.toBeNull()
  })

  it('a newer version opens the dialog; Update Now asks for the password, then updates behind the overlay', async () => {
    const { rt, store } = await startShell(newer)
    await waitUntil(() => q('update-version'))
    expect(q('update-version').textContent).toBe('1.1.0')
    q('update-now').click()
    await waitUntil(() => q('update-confirm-yes'))
    q('update-confirm-yes').click()
    await waitUntil(() => q('admin-password-input'))
    expect(q('update-dialog')).toBeNull()
    expect(names(rt)).not.toContain('PerformSystemUpdate')
    // Its close mark does not close the prompt.
    q('dialog-close').click()
    await settle()
    await typePassword('wrong')
    await waitUntil(() => q('admin-password-invalid'))
    expect(names(rt)).not.toContain('PerformSystemUpdate')
    await typePassword(' good ')
    await waitUntil(() => names(rt).includes('PerformSystemUpdate'))
    expect(rt.calls.find(([n]) => n === 'PerformSystemUpdate')).toEqual(['PerformSystemUpdate', 'v1.1.0', 'good'])
    expect(store.getters.adminPasswordState).toBe('good')
    await waitUntil(() => document.querySelector('.el-loading-mask.is-fullscreen'))
    expect(document.querySelector('.el-loading-mask').textContent).toContain('The Tarnwick application update is being prepared. Please wait...')
    expect(document.querySelector('.el-loading-mask').textContent).toContain('Tarnwick closes now to install the update')
  })

  it('while the agreement is open the update dialog waits, and opens once it is accepted', async () => {
    await startShell({ ...newer, CheckEULAAccepted: () => false, GetEULAContent: () => 'T', AcceptEULA: () => null })
    await waitUntil(() => q('eula-dialog'))
    expect(q('update-dialog')).toBeNull()
    q('eula-tick').querySelector('input').click()
    await settle()
    q('eula-accept').click()
    await waitUntil(() => q('update-dialog') !== null)
    expect(q('eula-dialog')).toBeNull()
  })

  it('with a stored password the update starts at once, and the overlay goes when the call fails', async () => {
    const { rt } = await startShell({ ...newer, PerformSystemUpdate: () => Promise.reject('download failed') }, { password: 'pw' })
    await waitUntil(() => q('update-now'))
    q('update-now').click()
    await waitUntil(() => q('update-confirm-yes'))
    q('update-confirm-yes').click()
    await waitUntil(() => names(rt).includes('PerformSystemUpdate'))
    expect(rt.calls.find(([n]) => n === 'PerformSystemUpdate')).toEqual(['PerformSystemUpdate', 'v1.1.0', 'pw'])
    expect(q('admin-password-input')).toBeNull()
    await waitUntil(() => {
      const mask = document.querySelector('.el-loading-mask.is-fullscreen')
      return mask === null || mask.style.display === 'none'
    })
  })
})

describe('update later', () => {
  it('holds while the shell is entered again, until a still newer version appears', async () => {
    let newest = 'v1.1.0'
    const { rt, router } = await startShell({
      CheckSystemUpdate: () => JSON.stringify({ newest: true, version: newest }),
      FetchSystemUpdateNotes: () => JSON.stringify([{ version: newest.slice(1), date: '2025-06-01', releaseNotes: {} }]),
    })
    await waitUntil(() => q('update-later'))
    q('update-later').click()
    const checks = () => names(rt).filter((n) => n === 'CheckSystemUpdate').length
    const enterAgain = async (round) => {
      // The dashboard replaces the shell; each way back builds it anew.
      await router.push('/overview')
      await waitUntil(() => !q('app-layout'))
      await router.push('/')
      await waitUntil(() => checks() === round && q('app-layout'))
      await settle(10)
    }
    for (const round of [2, 3, 4]) {
      await enterAgain(round)
      expect(q('update-dialog')).toBeNull()
    }
    newest = 'v1.2.0'
    await enterAgain(5)
    await waitUntil(() => q('update-version')?.textContent === '1.2.0')
  })
})

describe('bell', () => {
  it('carries the panel\'s count and opens the panel', async () => {
    const data = [1, 2].map((n) => ({ nid: n, unique_name: `U${n}`, platform: 'P', create_time: new Date().toISOString() }))
    await startShell({ GetUserNotificationList: () => JSON.stringify({ data, total: 2 }) })
    expect(q('notification-badge').textContent).toBe('2')
    q('tool-notifications').click()
    await settle()
    expect(document.querySelectorAll('[data-test=notification-item]')).toHaveLength(2)
  })
})
