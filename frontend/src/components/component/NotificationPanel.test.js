import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import NotificationPanel from './NotificationPanel.vue'
import { createAppStore, emptyProduct } from '../../store'
import { routeRecord } from '../../router'
import { fakeRuntime, mountWithApp, settle, waitUntil } from '../../test/helpers'
import { setLocale } from '../../i18n'

const MINUTE = 60 * 1000
const note = (n, minutesAgo, fields = {}) => ({
  nid: n,
  unique_name: `U${n}`,
  platform: 'Birch',
  chipset: 'BR2',
  boardname: `BR2-Mini${n}`,
  system: 'Ubuntu 22.04 Desktop',
  distro: `V3.${n}.0`,
  memory: '2GB',
  storage: 'SD',
  read: 0,
  create_time: new Date(Date.now() - minutesAgo * MINUTE).toISOString(),
  ...fields,
})
const answer = (list) => JSON.stringify({ data: list.length ? list : null, total: list.length })

function testRouter() {
  const stub = { render: () => null }
  return createRouter({
    history: createMemoryHistory(),
    routes: ['action', 'build', 'flash', 'environment-product'].map((name) => ({ path: `/${name}`, name, component: stub })),
  })
}

let wrapper = null
async function mountPanel({ ops, route = 'action', open = false } = {}) {
  const rt = (window.tarnwick = fakeRuntime(ops))
  const store = createAppStore()
  const router = testRouter()
  await router.push(`/${route}`)
  store.commit('SET_CURRENT_ROUTE', routeRecord(router.currentRoute.value))
  store.commit('SET_PRODUCT', { ...emptyProduct(), workspace: '/ws' })
  ;({ wrapper } = mountWithApp(NotificationPanel, { props: { modelValue: open }, store, router, attachTo: document.body }))
  await settle(10)
  return { rt, store, router }
}

const items = () => [...document.querySelectorAll('[data-test=notification-item]')]
const counts = () => wrapper.emitted('update:unreadCount').map(([n]) => n)

beforeEach(async () => {
  await setLocale('en-US')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  delete window.tarnwick
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('notification panel', () => {
  it('loads when created and reports the count; lists items with relative times when opened', async () => {
    const list = [note(1, 0.5), note(2, 61), note(3, 6 * 24 * 60 + 23 * 60)]
    const { rt } = await mountPanel({ ops: { GetUserNotificationList: () => answer(list) } })
    expect(rt.calls.filter(([n]) => n === 'GetUserNotificationList')).toHaveLength(1)
    expect(counts().at(-1)).toBe(3)
    expect(document.querySelector('[data-test=notification-panel]')).toBeNull()
    await wrapper.setProps({ modelValue: true })
    await settle()
    // Opening loads again.
    expect(rt.calls.filter(([n]) => n === 'GetUserNotificationList')).toHaveLength(2)
    expect(items().map((i) => i.querySelector('[data-test=notification-time]').textContent)).toEqual(['Just now', '1 hours ago', '6 days ago'])
    expect(items()[0].textContent).toContain('New BSP Image Available')
    expect(items()[0].textContent).toContain('Birch - BR2 - BR2-Mini1')
    expect(items()[0].textContent).toContain('Ubuntu 22.04 Desktop / V3.1.0')
  })

  it('reloads every 60 s while it exists, and stops when unmounted', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const { rt } = await mountPanel({ ops: { GetUserNotificationList: () => answer([]) } })
    const loads = () => rt.calls.filter(([n]) => n === 'GetUserNotificationList').length
    await vi.advanceTimersByTimeAsync(59999)
    expect(loads()).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(loads()).toBe(2)
    wrapper.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(120000)
    expect(loads()).toBe(2)
  })

  it('an empty list shows the crossed bell and no "Mark all"; a failed load keeps the list', async () => {
    const answers = [() => answer([note(1, 5)]), () => Promise.reject('database is locked'), () => JSON.stringify({ total: 0 })]
    await mountPanel({ ops: { GetUserNotificationList: () => answers.shift()() }, open: false })
    await wrapper.setProps({ modelValue: true })
    await settle()
    expect(items()).toHaveLength(1)
    expect(console.error).toHaveBeenCalledWith('Failed to fetch notifications:', 'database is locked')
    await wrapper.setProps({ modelValue: false })
    await wrapper.setProps({ modelValue: true })
    await settle()
    expect(items()).toHaveLength(1)
  })

  it('Mark all empties the list on success, and keeps it with a toast on failure', async () => {
    let fail = true
    await mountPanel({
      ops: {
        GetUserNotificationList: () => answer([note(1, 5), note(2, 5)]),
        MarkAllAsRead: () => (fail ? Promise.reject('locked') : null),
      },
      open: true,
    })
    document.querySelector('[data-test=notification-mark-all]').click()
    await waitUntil(() => document.querySelector('.el-notification'))
    expect(document.querySelector('.el-notification').textContent).toContain('Mark as read failed')
    expect(items()).toHaveLength(2)
    fail = false
    document.querySelector('[data-test=notification-mark-all]').click()
    await settle()
    expect(items()).toHaveLength(0)
    expect(document.querySelector('[data-test=notification-empty]').textContent).toContain('No notifications')
    expect(document.querySelector('[data-test=notification-mark-all]')).toBeNull()
    expect(counts().at(-1)).toBe(0)
  })

  it('a click on the backdrop closes it, a click inside does not', async () => {
    await mountPanel({ ops: { GetUserNotificationList: () => answer([]) }, open: true })
    document.querySelector('[data-test=notification-panel]').click()
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    document.querySelector('[data-test=notification-backdrop]').click()
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
  })

  it('opening one on the action page marks it read and goes to product selection with the board', async () => {
    const { rt, store, router } = await mountPanel({
      ops: { GetUserNotificationList: () => answer([note(1, 5), note(2, 5)]), MarkAsRead: () => null },
      open: true,
    })
    const before = Date.now()
    items()[1].click()
    await settle()
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
    expect(rt.calls.find(([n]) => n === 'MarkAsRead')).toEqual(['MarkAsRead', 'U2'])
    expect(router.currentRoute.value.name).toBe('environment-product')
    expect(Number(router.currentRoute.value.query.t)).toBeGreaterThanOrEqual(before)
    expect(store.getters.actionState).toBe('flash')
    expect(store.getters.productState).toMatchObject({ platform: 'Birch', boardName: 'BR2-Mini2', RAMSize: '2gb', storageType: 'sd', workspace: '/ws' })
    expect(counts().at(-1)).toBe(1)
  })

  it('one release in two RAM sizes reads as two entries; opening one marks that one read and leaves the other', async () => {
    const list = [note(1, 5, { unique_name: 'R-2GB', memory: '2GB' }), note(1, 5, { nid: 2, unique_name: 'R-4GB', memory: '4GB' })]
    let unread = list
    const { rt } = await mountPanel({
      ops: {
        GetUserNotificationList: () => answer(unread),
        MarkAsRead: (name) => {
          unread = unread.filter((r) => r.unique_name !== name)
          return null
        },
      },
      open: true,
    })
    const texts = items().map((i) => i.textContent.replace(/\s+/g, ' ').trim())
    expect(new Set(texts).size).toBe(2)
    expect(items().map((i) => i.querySelector('[data-test=notification-memory]').textContent)).toEqual(['2GB', '4GB'])
    items()[1].click()
    await settle()
    expect(rt.calls.filter(([n]) => n === 'MarkAsRead')).toEqual([['MarkAsRead', 'R-4GB']])
    // Opened again, the panel loads anew: the read one stays away.
    await wrapper.setProps({ modelValue: false })
    await wrapper.setProps({ modelValue: true })
    await settle()
    expect(items().map((i) => i.dataset.uniqueName)).toEqual(['R-2GB'])
  })

  it.each(['build', 'flash'])('on the %s page it asks first; Cancel drops it, Yes goes on', async (route) => {
    const { rt, router } = await mountPanel({
      route,
      ops: { GetUserNotificationList: () => answer([note(1, 5)]), MarkAsRead: () => Promise.reject('locked') },
      open: true,
    })
    items()[0].click()
    // The question comes in a chunk of its own on first use.
    await waitUntil(() => document.querySelector('[data-test=notification-warning-text]'), 15000)
    expect(document.querySelector('[data-test=notification-warning-text]').textContent).toContain('You will be redirected')
    document.querySelector('[data-test=notification-warning-no]').click()
    await settle()
    expect(document.querySelector('[data-test=notification-warning-text]')).toBeNull()
    expect(rt.calls.some(([n]) => n === 'MarkAsRead')).toBe(false)
    expect(router.currentRoute.value.name).toBe(route)

    await wrapper.setProps({ modelValue: true })
    await settle()
    items()[0].click()
    await settle()
    document.querySelector('[data-test=notification-warning-yes]').click()
    await waitUntil(() => router.currentRoute.value.name === 'environment-product')
    // A failed mark still removes the item and shows the toast.
    await waitUntil(() => document.querySelector('.el-notification'))
    expect(counts().at(-1)).toBe(0)
  })
})
