import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createMemoryHistory, createRouter } from 'vue-router'
import Overview from './Overview.vue'
import { createAppStore } from '../store'
import { i18n, setLocale } from '../i18n'
import { fakeRuntime, settle, waitUntil } from '../test/helpers'
import { SETTINGS_KEY } from '../lib/settings'
import { texts } from '../test/texts'

const ja = texts('ja-JP')

const SEARCH = ['platform', 'chipset', 'boardname', 'system', 'distro']
const MB = 1024 * 1024

function record(iid, fields = {}) {
  return {
    iid,
    platform: 'Aster',
    chipset: 'AS7',
    boardname: 'AS7-EVK',
    system: 'Debian 12',
    distro: `V1.${iid}.0`,
    memory: '4GB',
    storage: 'eMMC',
    storage_list: 'emmc,nvme',
    source: 'download',
    workspace: '/ws',
    download_url: 'http://h/images/img.tar.gz',
    checksum_url: 'http://h/images/img.tar.gz.md5',
    sbom_url: 'http://h/pages/sbom/1.html',
    release_url: 'http://h/pages/release/1.html',
    manifest_xml: 'm.xml',
    branch_name: 'b',
    build_folder: `F${iid}`,
    yocto_downloads_path: '',
    modular: 0,
    progress: 100,
    result: 'Success',
    enable: 1,
    ...fields,
  }
}

// A store of records answering GetBspImageList as the backend does: filters,
// keyword, sorting and paging, `data` null for an empty page.
function backend(records, extra = {}) {
  const state = { records }
  const ops = {
    GetSystemInfo: () =>
      JSON.stringify({
        cpu_percent: 21.4,
        memory: { used_percent: 40.2, used_bytes: MB, total_bytes: 8 * 1024 * MB },
        root_disk: { mountpoint: '/', fstype: 'ext4', used_percent: 55.5, used_bytes: 1536, total_bytes: 4096 },
        disks: [{ mountpoint: '/data', fstype: 'xfs', used_percent: 10, used_bytes: 2 * MB, total_bytes: 20 * MB }],
      }),
    GetBspImageList: (page, size, filterColumns, filterValues, searchColumns, keyword, sortColumn, sortOrder) => {
      let rows = state.records.filter((r) => filterColumns.every((c, i) => String(r[c]) === filterValues[i]))
      if (keyword) rows = rows.filter((r) => searchColumns.some((c) => String(r[c]).toLowerCase().includes(keyword.toLowerCase())))
      if (sortColumn && sortOrder) {
        rows = [...rows].sort((a, b) => (a[sortColumn] < b[sortColumn] ? -1 : a[sortColumn] > b[sortColumn] ? 1 : 0) * (sortOrder === 'ASC' ? 1 : -1))
      }
      const data = rows.slice((page - 1) * size, page * size)
      return JSON.stringify({ data: data.length ? data : null, total: rows.length })
    },
    DockerEngineState: () => 'docker installed',
    GetVersion: () => 'v1.0.13',
    GetUserNotificationList: () => JSON.stringify({ data: null, total: 0 }),
    ValidatePassword: (p) => p === 'good',
    ...extra,
  }
  return { state, ops }
}

const stub = (name) => ({ name, render: () => null })
function testRouter() {
  return createRouter({
    history: createMemoryHistory(),
    routes: ['overview', 'flash', 'build', 'download', 'environment-product', 'html-layout'].map((name) => ({
      path: `/${name}`,
      name,
      component: stub(name),
    })),
  })
}

let wrapper = null
async function mountOverview({ ops, password = 'stored', store = createAppStore(), flush = () => settle(10), stubs = {}, mixins = [] } = {}) {
  const rt = (window.tarnwick = fakeRuntime(ops))
  if (password) store.commit('SET_ADMIN_PASSWORD', password)
  const router = testRouter()
  await router.push('/overview')
  wrapper = mount(Overview, { attachTo: document.body, global: { plugins: [store, router, i18n, ElementPlus], stubs, mixins } })
  await flush()
  return { rt, store, router, wrapper }
}

const listCalls = (rt) => rt.calls.filter(([n]) => n === 'GetBspImageList').map(([, ...args]) => args)
const pageText = () => wrapper.get('[data-test=page-text]').text()
const rowIds = () => wrapper.findAll('[data-test=image-row]').map((r) => Number(r.attributes('data-id')))
const button = (id, name) => wrapper.find(`[data-test=image-row][data-id="${id}"] [data-button=${name}]`)
const body = () => document.body

async function chooseOption(selectTest, optionText) {
  await wrapper.get(`[data-test=${selectTest}] .el-select__wrapper`).trigger('click')
  const find = () => [...body().querySelectorAll('.el-select-dropdown__item')].find((o) => o.textContent.trim() === optionText)
  await waitUntil(find)
  find().click()
  await settle(10)
}

beforeEach(async () => {
  // The 3000 ms poll runs only when a test moves the clock.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
  localStorage.clear()
  await setLocale('en-US')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  delete window.tarnwick
  document.body.innerHTML = ''
  document.documentElement.className = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('dashboard on mount', () => {
  it('loads usage, the first page and the Docker card, shows the version and the figures', async () => {
    const { ops } = backend([record(1), record(2)])
    const { rt } = await mountOverview({ ops })
    expect(listCalls(rt)).toEqual([[1, 5, [], [], SEARCH, '', '', '']])
    // The Docker check gets the stored password.
    expect(rt.calls.find(([n]) => n === 'DockerEngineState')).toEqual(['DockerEngineState', 'stored'])
    expect(rowIds()).toEqual([1, 2])
    expect(wrapper.get('[data-test=usage-memory-bytes]').text()).toBe('1.0 MB / 8.0 GB')
    expect(wrapper.get('[data-test=usage-disk-bytes]').text()).toBe('1.5 KB / 4.0 KB')
    expect(wrapper.get('[data-test=usage-cpu] [role=meter]').attributes('aria-valuenow')).toBe('21')
    expect(wrapper.get('[data-test=foot-line]').text()).toContain('v1.0.13')
    expect(wrapper.get('[data-test=docker-card]').attributes('data-enabled')).toBe('true')
    expect(body().querySelector('[data-test=admin-password-input]')).toBeNull()
  })

  it('without a stored password the prompt opens, and its close mark does not close it', async () => {
    const { ops } = backend([])
    const { rt } = await mountOverview({ ops, password: '' })
    expect(rt.calls.find(([n]) => n === 'DockerEngineState')).toEqual(['DockerEngineState', ''])
    expect(body().querySelector('[data-test=admin-password-input]')).not.toBeNull()
    body().querySelector('[data-test=dialog-close]').click()
    await settle()
    expect(body().querySelector('[data-test=admin-password-input]')).not.toBeNull()
  })

  it('a rejected Docker check shows the install link; an empty table reads "No matching items"', async () => {
    const { ops } = backend([], { DockerEngineState: () => Promise.reject('unknown operation DockerEngineState') })
    await mountOverview({ ops })
    expect(wrapper.get('[data-test=docker-card]').attributes('data-enabled')).toBe('false')
    expect(wrapper.get('[data-test=capability-install]').attributes('href')).toMatch(/^https:\/\/docs\.docker\.com\//)
    expect(wrapper.get('[data-test=image-empty]').text()).toBe('No matching items')
    expect(wrapper.get('[data-test=image-empty]').attributes('colspan')).toBe('10')
  })

  it.each([
    ['docker installed', 'ok'],
    ['docker not running: Cannot connect to the Docker daemon at unix:///var/run/docker.sock.', 'stopped'],
    ['docker not found', 'install'],
    ['command error', 'install'],
  ])('the Docker card for %j shows %s', async (word, shows) => {
    const { ops } = backend([], { DockerEngineState: () => word })
    await mountOverview({ ops })
    const card = wrapper.get('[data-test=docker-card]')
    const present = ['ok', 'stopped', 'install'].filter((k) => card.find(`[data-test=capability-${k}]`).exists())
    expect(present).toEqual([shows])
    if (shows === 'stopped') {
      expect(card.get('[data-test=capability-stopped]').text()).toBe('Not running')
      expect(card.get('[data-test=capability-stopped]').attributes('title')).toBe('Cannot connect to the Docker daemon at unix:///var/run/docker.sock.')
    }
  })

  it('choosing another disk changes only the disk figures', async () => {
    const { ops } = backend([])
    await mountOverview({ ops })
    await chooseOption('disk-select', '/dataxfs')
    expect(wrapper.get('[data-test=usage-disk-bytes]').text()).toBe('2.0 MB / 20.0 MB')
    expect(wrapper.get('[data-test=usage-disk] [role=meter]').attributes('aria-valuenow')).toBe('10')
    expect(wrapper.get('[data-test=usage-memory-bytes]').text()).toBe('1.0 MB / 8.0 GB')
  })
})

describe('zoom', () => {
  it('Control + wheel does not zoom the dashboard while it is shown', async () => {
    const { ops } = backend([])
    await mountOverview({ ops })
    const wheel = () => {
      const event = new WheelEvent('wheel', { deltaY: -100, cancelable: true, bubbles: true })
      Object.defineProperty(event, 'ctrlKey', { value: true })
      document.body.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect(wheel()).toBe(true)
    wrapper.unmount()
    wrapper = null
    expect(wheel()).toBe(false)
  })
})

describe('polling', () => {
  it('repeats usage, table and card every 3000 ms while shown, and never after', async () => {
    const { ops } = backend([record(1)])
    const { rt } = await mountOverview({ ops })
    const count = (name) => rt.calls.filter(([n]) => n === name).length
    expect([count('GetSystemInfo'), count('GetBspImageList'), count('DockerEngineState')]).toEqual([1, 1, 1])
    await vi.advanceTimersByTimeAsync(2999)
    expect(count('GetBspImageList')).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(3000)
    expect([count('GetSystemInfo'), count('GetBspImageList'), count('DockerEngineState')]).toEqual([3, 3, 3])
    wrapper.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(30000)
    expect([count('GetSystemInfo'), count('GetBspImageList'), count('DockerEngineState')]).toEqual([3, 3, 3])
  })

  it('a poll whose answer is still out is not asked again', async () => {
    const { ops } = backend([], { GetSystemInfo: () => new Promise(() => {}) })
    const { rt } = await mountOverview({ ops })
    await vi.advanceTimersByTimeAsync(9000)
    expect(rt.calls.filter(([n]) => n === 'GetSystemInfo')).toHaveLength(1)
    expect(rt.calls.filter(([n]) => n === 'GetBspImageList')).toHaveLength(4)
  })

  it('polls that bring nothing new render nothing again; a new figure renders its own dial only', async () => {
    // Every component that renders again, by name (and a dial by its label).
    const rendered = []
    const mixins = [{ updated() { rendered.push([this.$options.__name ?? this.$options.name, this.$props?.label ?? ''].join(' ').trim()) } }]
    const figures = { cpu: 21.4, rootUsed: 1536, memoryUsed: MB }
    const { state, ops } = backend([record(1), record(2, { result: 'Processing', progress: 30 })], {
      GetSystemInfo: () =>
        JSON.stringify({
          cpu_percent: figures.cpu,
          memory: { used_percent: 40.2, used_bytes: figures.memoryUsed, total_bytes: 8 * 1024 * MB },
          root_disk: { mountpoint: '/', fstype: 'ext4', used_percent: 55.5, used_bytes: figures.rootUsed, total_bytes: 4096 },
          disks: [{ mountpoint: '/data', fstype: 'xfs', used_percent: 10, used_bytes: 2 * MB, total_bytes: 20 * MB }],
        }),
    })
    await mountOverview({ ops, mixins })
    // The dials count up to their first figures.
    const dialsAtRest = () => wrapper.findAll('[role=meter]').every((m) => m.text() === `${m.attributes('data-value')}%`)
    await waitUntil(dialsAtRest)
    await vi.advanceTimersByTimeAsync(3000)
    await settle()
    rendered.length = 0
    // The CPU moves within its rounding and the disk takes a few bytes: nothing shown changes.
    figures.cpu = 21.2
    figures.rootUsed = 1540
    for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(3000)
    await settle()
    expect(rendered).toEqual([])

    // A byte text moves: the cards render it, the disk selector and its options
    // (the same disks) do not render again, nor does a dial.
    figures.memoryUsed = 2 * MB
    await vi.advanceTimersByTimeAsync(3000)
    await settle()
    expect(wrapper.get('[data-test=usage-memory-bytes]').text()).toBe('2.0 MB / 8.0 GB')
    expect(rendered).toContain('UsageCards')
    expect(rendered.filter((name) => /^(El|UsageGauge)/.test(name))).toEqual([])
    rendered.length = 0

    figures.cpu = 57
    await vi.advanceTimersByTimeAsync(3000)
    await waitUntil(() => wrapper.get('[data-test=usage-cpu] [role=meter]').text() === '57%')
    const dials = () => [...new Set(rendered.filter((name) => name.startsWith('UsageGauge')))]
    expect(dials()).toEqual(['UsageGauge CPU Usage'])

    // A row that moves renders the table again; the dials stay.
    rendered.length = 0
    state.records = [record(1), record(2, { result: 'Processing', progress: 31 })]
    await vi.advanceTimersByTimeAsync(3000)
    await settle()
    expect(wrapper.findAll('[data-test=image-progress]').map((c) => c.text())).toEqual(['100%', '31%'])
    expect(rendered).toContain('Overview')
    expect(dials()).toEqual([])
  })

  it('a row follows its record from Processing to Success on the next reload', async () => {
    const { state, ops } = backend([record(1, { result: 'Processing', progress: 30 })])
    await mountOverview({ ops })
    expect(wrapper.get('[data-test=image-progress]').text()).toBe('30%')
    expect(button(1, 'stop').exists()).toBe(true)
    state.records = [record(1, { result: 'Success', progress: 100 })]
    await vi.advanceTimersByTimeAsync(3000)
    expect(wrapper.get('[data-test=image-progress]').text()).toBe('100%')
    expect(button(1, 'stop').exists()).toBe(false)
    expect(button(1, 'flash').exists()).toBe(true)
  })
})

describe('table controls', () => {
  const seven = () => Array.from({ length: 7 }, (_, i) => record(i + 1, { source: i < 3 ? 'build' : 'download' }))

  it('7 records: page 1 of 2 at size 5, page 1 of 3 at size 3; paging stays inside', async () => {
    const { ops } = backend(seven())
    const { rt } = await mountOverview({ ops })
    expect(pageText()).toBe('Page 1 / 2')
    expect(wrapper.get('[data-test=page-prev]').attributes('disabled')).toBeDefined()
    await chooseOption('page-size', 'Display: 3')
    expect(pageText()).toBe('Page 1 / 3')
    expect(listCalls(rt).at(-1).slice(0, 2)).toEqual([1, 3])
    await wrapper.get('[data-test=page-next]').trigger('click')
    await wrapper.get('[data-test=page-next]').trigger('click')
    await settle()
    expect(pageText()).toBe('Page 3 / 3')
    expect(rowIds()).toEqual([7])
    expect(wrapper.get('[data-test=page-next]').attributes('disabled')).toBeDefined()
  })

  it('page 2 then a filter that leaves 3 records: still page 2, "No matching items", page 2 of 1', async () => {
    const { ops } = backend(seven())
    const { rt } = await mountOverview({ ops })
    await wrapper.get('[data-test=page-next]').trigger('click')
    await settle()
    expect(pageText()).toBe('Page 2 / 2')
    await chooseOption('image-source', 'Source: Build')
    expect(listCalls(rt).at(-1)).toEqual([2, 5, ['source'], ['build'], SEARCH, '', '', ''])
    expect(wrapper.find('[data-test=image-empty]').exists()).toBe(true)
    expect(pageText()).toBe('Page 2 / 1')
    expect(wrapper.get('[data-test=page-next]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-test=page-prev]').attributes('disabled')).toBeUndefined()
    await chooseOption('image-status', 'Status: Success')
    expect(listCalls(rt).at(-1)).toEqual([2, 5, ['source', 'result'], ['build', 'Success'], SEARCH, '', '', ''])
  })

  it('searches 500 ms after the last keystroke, once, with the keyword trimmed', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] })
    const { ops } = backend([record(1), record(2, { chipset: 'ZX9' })])
    const { rt } = await mountOverview({ ops, flush: () => vi.advanceTimersByTimeAsync(100) })
    const input = wrapper.get('[data-test=image-keyword] input')
    for (const text of [' z', ' zx', ' zx9 ']) {
      await input.setValue(text)
      await vi.advanceTimersByTimeAsync(300)
    }
    expect(listCalls(rt)).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(200)
    expect(listCalls(rt)).toHaveLength(2)
    expect(listCalls(rt)[1][5]).toBe('zx9')
    expect(rowIds()).toEqual([2])
  })

  it('three clicks on a heading: ascending with an up arrow, descending with a down arrow, unsorted', async () => {
    const { ops } = backend([record(1, { progress: 20 }), record(2, { progress: 90 }), record(3, { progress: 50 })])
    const { rt } = await mountOverview({ ops })
    const heading = () => wrapper.get('[data-sort=progress]')
    const seen = []
    for (let i = 0; i < 3; i++) {
      await heading().trigger('click')
      await settle()
      const args = listCalls(rt).at(-1)
      seen.push([args[6], args[7], heading().attributes('data-arrow'), rowIds()])
    }
    expect(seen).toEqual([
      ['progress', 'ASC', 'up', [1, 3, 2]],
      ['progress', 'DESC', 'down', [2, 3, 1]],
      ['progress', '', '', [1, 2, 3]],
    ])
    expect(wrapper.get('[data-sort=platform]').attributes('data-arrow')).toBe('')
  })

  it('a rejected or unreadable list answer leaves the table as it was', async () => {
    const answers = [() => JSON.stringify({ data: [record(1)], total: 1 }), () => Promise.reject('database is locked'), () => 'garbage']
    const { ops } = backend([], { GetBspImageList: () => answers.shift()() })
    await mountOverview({ ops })
    expect(rowIds()).toEqual([1])
    await wrapper.get('[data-sort=platform]').trigger('click')
    await settle()
    await wrapper.get('[data-sort=platform]').trigger('click')
    await settle()
    expect(rowIds()).toEqual([1])
  })
})

describe('row actions', () => {
  it('Flash takes the row into the flash page with its product; View into its job page', async () => {
    const { ops } = backend([record(1), record(2, { source: 'build', result: 'Failure', storage: '' })])
    const { store, router } = await mountOverview({ ops })
    await button(1, 'flash').trigger('click')
    await settle()
    expect(router.currentRoute.value.name).toBe('flash')
    expect(store.getters.actionState).toBe('flash')
    expect(store.getters.productState).toMatchObject({ platform: 'Aster', RAMSize: '4gb', storageType: 'emmc', buildFolder: 'F1', flashDir: '' })
    await router.push('/overview')
    await button(2, 'view').trigger('click')
    await settle()
    expect(router.currentRoute.value.name).toBe('build')
    expect(store.getters.actionState).toBe('build')
  })

  it('a row that is not enabled is dimmed and only its Delete acts', async () => {
    const { ops } = backend([record(1, { enable: 0 })], { DeleteImage: () => null })
    const { rt, router } = await mountOverview({ ops })
    expect(wrapper.get('[data-test=image-row]').classes()).toContain('dimmed')
    for (const name of ['flash', 'cve', 'release']) {
      button(1, name).element.click()
      await settle()
    }
    expect(router.currentRoute.value.name).toBe('overview')
    button(1, 'delete').element.click()
    await settle()
    body().querySelector('[data-test=confirm-yes]').click()
    await settle()
    expect(rt.calls.find(([n]) => n === 'DeleteImage')).toEqual(['DeleteImage', 1, '/ws', 'F1'])
  })

  it('a job the program died in shows as interrupted, not dimmed: its log opens and Retry continues it', async () => {
    const interrupted = { result: 'Failure', enable: 0, interrupted: 1 }
    const { ops } = backend([record(1, interrupted), record(2, { result: 'Failure', enable: 0 })], { DownloadImage: () => true })
    const { rt, router, store } = await mountOverview({ ops })
    const rowOf = (id) => wrapper.get(`[data-test=image-row][data-id="${id}"]`)
    expect(rowOf(1).classes()).not.toContain('dimmed')
    expect(rowOf(1).attributes('data-interrupted')).toBe('true')
    expect(rowOf(1).get('[data-test=image-status-word]').text()).toBe('Interrupted')
    expect(rowOf(2).classes()).toContain('dimmed')
    expect(rowOf(2).get('[data-test=image-status-word]').text()).toBe('Failure')
    expect(button(2, 'retry').attributes('disabled')).toBeDefined()
    expect(button(1, 'view').attributes('disabled')).toBeUndefined()
    expect(button(1, 'retry').attributes('disabled')).toBeUndefined()

    await button(1, 'retry').trigger('click')
    await waitUntil(() => rt.calls.some(([n]) => n === 'DownloadImage'))
    expect(rt.calls.find(([n]) => n === 'DownloadImage')[5]).toBe(false)

    await button(1, 'view').trigger('click')
    await settle()
    expect(router.currentRoute.value.name).toBe('download')
    expect(store.getters.productState.buildFolder).toBe('F1')
  })

  it('rows read as the catalogue writes them, their status in the page\'s language', async () => {
    await setLocale('ja-JP')
    const { ops } = backend([record(1, { memory: '2gb', storage: 'emmc', result: 'Failure' }), record(2, { system: 'Yocto 4.0 Kirkstone', distro: 'V1.10.0-rc2' })])
    await mountOverview({ ops })
    const cells = (test) => wrapper.findAll(`[data-test=${test}]`).map((c) => c.text())
    expect(cells('image-memory')).toEqual(['2GB', '4GB'])
    expect(cells('image-storage')).toEqual(['eMMC', 'eMMC'])
    expect(cells('image-status-word')).toEqual([ja.overview.section.image.table.status.failure, ja.overview.section.image.table.status.success])
    // The release stands in the version cell.
    expect(wrapper.findAll('.version').map((v) => v.text())[1]).toBe('Yocto 4.0 Kirkstone / V1.10.0-rc2')
  })

  it('a delete the backend refuses shows its text in a toast and keeps the row', async () => {
    const refusal = 'DeleteImage: could not remove /ws/F1/boot.img: Permission denied'
    const { ops } = backend([record(1)], { DeleteImage: () => Promise.reject(refusal) })
    const { rt } = await mountOverview({ ops })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    button(1, 'delete').element.click()
    await settle()
    body().querySelector('[data-test=confirm-yes]').click()
    await waitUntil(() => body().querySelector('.el-notification'))
    expect(body().querySelector('.el-notification').textContent).toContain(refusal)
    expect(rt.calls.filter(([n]) => n === 'DeleteImage')).toHaveLength(1)
    expect(wrapper.findAll('[data-test=image-row]')).toHaveLength(1)
  })

  it('Risk and Release open the viewer; a row without an SBOM address has Risk disabled', async () => {
    const { ops } = backend([record(1), record(2, { sbom_url: '' })])
    const { router } = await mountOverview({ ops })
    expect(button(2, 'cve').attributes('disabled')).toBeDefined()
    expect(button(2, 'cve').attributes('title')).toBe('SBOM CVE Scan Report')
    await button(1, 'release').trigger('click')
    await settle()
    expect(router.currentRoute.value).toMatchObject({ name: 'html-layout', query: { url: 'http://h/pages/release/1.html' } })
  })

  it('Stop asks first: Cancel forgets, Yes cancels the job and reloads', async () => {
    const { ops } = backend([record(1, { source: 'build', result: 'Processing' }), record(2, { result: 'Processing' })], {
      CancelBuild: () => null,
      CancelDownload: () => null,
    })
    const { rt } = await mountOverview({ ops })
    expect(button(1, 'delete').attributes('disabled')).toBeDefined()
    await button(1, 'stop').trigger('click')
    await settle()
    expect(body().querySelector('[data-test=confirm-question]').textContent).toBe('Are you sure to cancel building BSP image?')
    body().querySelector('[data-test=confirm-cancel]').click()
    await settle()
    expect(body().querySelector('[data-test=confirm-question]')).toBeNull()
    expect(rt.calls.some(([n]) => n === 'CancelBuild')).toBe(false)

    await button(2, 'stop').trigger('click')
    await settle()
    expect(body().querySelector('[data-test=confirm-question]').textContent).toBe(' Are you sure to cancel downloading?')
    const loads = listCalls(rt).length
    body().querySelector('[data-test=confirm-yes]').click()
    await settle()
    expect(rt.calls.find(([n]) => n === 'CancelDownload')).toEqual(['CancelDownload', 'F2'])
    expect(listCalls(rt).length).toBe(loads + 1)
  })

  it('Retry of a Rockchip build asks for the token; the trimmed token goes to the build only', async () => {
    const built = []
    const { ops } = backend([record(1, { source: 'build', platform: 'Rockchip', result: 'Failure', modular: 1, yocto_downloads_path: '/y' })], {
      BuildImage: (...args) => built.push(args),
    })
    const { rt, store } = await mountOverview({ ops })
    await button(1, 'retry').trigger('click')
    await settle()
    const yes = () => body().querySelector('[data-test=token-yes]')
    expect(yes().disabled).toBe(true)
    const input = body().querySelector('[data-test=token-input] input')
    input.value = '  tok-123  '
    input.dispatchEvent(new Event('input'))
    await settle()
    yes().click()
    await settle()
    expect(built).toHaveLength(1)
    const [progress, log, password, token, product] = built[0]
    expect([progress, log, password, token]).toEqual(['BUILD_STREAM_F1', 'BUILD_LOG_STREAM_F1', 'stored', 'tok-123'])
    expect(product).toMatchObject({ platform: 'Rockchip', modular: true, yoctoDownloadsPath: '/y' })
    expect(JSON.stringify(store.state)).not.toContain('tok-123')
    expect(localStorage.getItem(SETTINGS_KEY) ?? '').not.toContain('tok-123')
    // The table is loaded again once the job's call has settled.
    expect(rt.calls.map(([n]) => n).slice(rt.calls.findIndex(([n]) => n === 'BuildImage'))).toContain('GetBspImageList')
  })

  it('Retry of another build starts at once with an empty token; a rejected job only reloads', async () => {
    const { ops } = backend([record(1, { source: 'build', result: 'Failure' })], {
      BuildImage: () => Promise.reject('operation BuildImage is not available'),
    })
    const { rt } = await mountOverview({ ops })
    await button(1, 'retry').trigger('click')
    await settle()
    expect(body().querySelector('[data-test=token-input]')).toBeNull()
    expect(rt.calls.find(([n]) => n === 'BuildImage').slice(3, 5)).toEqual(['stored', ''])
    expect(rowIds()).toEqual([1])
  })

  it('Retry of a download without a password waits for the prompt, then downloads', async () => {
    const { ops } = backend([record(1, { result: 'Failure' })], { DownloadImage: () => true })
    const { rt, store } = await mountOverview({ ops, password: '' })
    await button(1, 'retry').trigger('click')
    await settle()
    expect(rt.calls.some(([n]) => n === 'DownloadImage')).toBe(false)
    const input = body().querySelector('[data-test=admin-password-input] input')
    input.value = 'good'
    input.dispatchEvent(new Event('input'))
    await settle()
    body().querySelector('[data-test=admin-password-confirm]').click()
    await waitUntil(() => rt.calls.some(([n]) => n === 'DownloadImage'))
    expect(store.getters.adminPasswordState).toBe('good')
    expect(rt.calls.find(([n]) => n === 'DownloadImage').slice(1, 7)).toEqual([
      'DOWNLOAD_STREAM_F1',
      'DOWNLOAD_LOG_STREAM_F1',
      'img.tar.gz',
      'F1.check',
      false,
      'good',
    ])
  })
})

describe('menus', () => {
  async function pick(menu, selector) {
    await wrapper.get(`[data-test=${menu}]`).trigger('click')
    await settle(10)
    body().querySelector(selector).click()
    await settle(10)
  }

  it('the menus and selectors build their popups when opened and take them down when closed', async () => {
    const { ops } = backend([record(1)])
    // The kit takes a popup down once its closing transition has ended.
    await mountOverview({ ops, stubs: { transition: false } })
    const POPUPS = ['.overview-menu', '.disk-options', '.image-source-options', '.image-status-options', '.page-size-options']
    const built = () => POPUPS.filter((p) => body().querySelector(p))
    expect(built()).toEqual([])
    await wrapper.get('[data-test=menu-theme]').trigger('click')
    await waitUntil(() => body().querySelector('.overview-menu [data-theme=light]'))
    expect(body().querySelectorAll('.overview-menu')).toHaveLength(1)
    await wrapper.get('[data-test=menu-theme]').trigger('click')
    await waitUntil(() => built().length === 0)
    // A selector not built still shows its choice.
    expect(wrapper.get('[data-test=image-status]').text()).toContain('Status: All')
    await chooseOption('image-status', 'Status: Failure')
    await waitUntil(() => built().length === 0)
    expect(wrapper.get('[data-test=image-status]').text()).toContain('Status: Failure')
  })

  it('an action entry commits the action and goes to product selection', async () => {
    const { ops } = backend([])
    const { store, router } = await mountOverview({ ops })
    await pick('menu-action', '[data-action=direct-flash]')
    expect(store.getters.actionState).toBe('direct-flash')
    expect(router.currentRoute.value.name).toBe('environment-product')
  })

  it('the theme menu stores the theme and the dashboard follows; the language menu retranslates', async () => {
    const { ops } = backend([])
    const { rt } = await mountOverview({ ops })
    await pick('menu-theme', '[data-theme=light]')
    await waitUntil(() => wrapper.get('[data-test=overview]').classes().includes('light-mode'))
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)).theme).toBe('light')
    await pick('menu-language', '[data-locale=ja-JP]')
    // The catalogue arrives in a chunk of its own.
    await waitUntil(
      () => wrapper.get('[data-test=image-keyword] input').attributes('placeholder') === ja.overview.section.image['keyword-placeholder'],
      15000,
    )
    expect(rt.emitted).toContainEqual(['sendTranslationSetting', 'ja-JP'])
  })
})
