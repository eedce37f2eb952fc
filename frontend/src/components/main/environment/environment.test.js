import { describe, expect, it } from 'vitest'
import Environment from './index.vue'
import { emptyProduct } from '../../../store'
import { cleanEachTest, settle, waitUntil } from '../../../test/helpers'
import { called, mountStep } from '../../../test/steps'
import { catalogue } from '../../../test/catalogue'
import { texts } from '../../../test/texts'

const en = texts('en-US')

cleanEachTest()

const GUI = { image_dev_only: { ubuntu: { 'en-US': 'Ubuntu is for development only.' }, debian: { 'ja-JP': 'ja only' } } }

const ROUTES = ['action', 'environment-product', 'download', 'build', 'modules', 'flash', 'html-layout']

function operations(overrides = {}) {
  return {
    GetWorkingDirectory: () => '/home/u',
    FetchBSPConfiguration: () => JSON.stringify(catalogue()),
    FetchGUISettings: () => JSON.stringify(GUI),
    GetDownloadsPath: () => JSON.stringify({ downloads_path: '', filename: '' }),
    CheckFilesExist: (ws, names) => names.map(() => false),
    QueryModularKernelDefaultJson: () => false,
    ValidateWorkingDirectory: () => true,
    WriteWorkingDirectory: () => null,
    OpenWindowFolderDialog: () => '/picked',
    ValidatePassword: () => true,
    ...overrides,
  }
}

async function open({ action = 'flash', product = emptyProduct(), password = 'pw', ops = {}, query = {} } = {}) {
  return mountStep(Environment, {
    route: 'environment-product',
    routes: ROUTES,
    query,
    ops: operations(ops),
    commits: [
      ['SET_ACTION', action],
      ['SET_PRODUCT', product],
      ['SET_ADMIN_PASSWORD', password],
    ],
    // The catalogue is in and the loading overlay gone.
    ready: (rt) => document.querySelector('.el-loading-mask') === null && rt.calls.some(([n]) => n === 'FetchGUISettings'),
  })
}

const value = (wrapper, level) => wrapper.get(`[data-level=${level}] [data-test=select-value]`).text()
const body = () => document.body.textContent

describe('product selection', () => {
  it('loads the catalogue under the overlay and selects past the locked platform', async () => {
    const { rt, wrapper } = await open()
    expect(wrapper.emitted('action')).toEqual([['environment']])
    expect(rt.calls.map(([n]) => n).slice(0, 3)).toEqual(['GetWorkingDirectory', 'FetchBSPConfiguration', 'FetchGUISettings'])
    expect(value(wrapper, 'platform')).toBe('Aster')
    expect(value(wrapper, 'release')).toBe('V1.10.0 (BETA)')
    expect(value(wrapper, 'storage')).toBe('eMMC')
    expect(wrapper.get('[data-test=workspace]').text()).toBe('/home/u')
    expect(wrapper.get('[data-test=environment-heading]').text()).toBe(en.environment['flash-title'])
    // The password is stored: no prompt.
    expect(document.querySelector('[data-test=admin-password-input]')).toBeNull()
  })

  it('asks for the password on mount when none is stored; its close mark dismisses it', async () => {
    await open({ password: '  ' })
    expect(document.querySelector('[data-test=admin-password-input]')).not.toBeNull()
    document.querySelector('[data-test=dialog-close]').click()
    await settle()
    expect(document.querySelector('[data-test=admin-password-input]')).toBeNull()
  })

  it('shows only the levels of the action, with the directory row of a direct flash', async () => {
    const { wrapper, rt } = await open({ action: 'direct-flash', product: { ...emptyProduct(), flashDir: '/media/img', workspace: '/ws' } })
    expect(wrapper.findAll('[data-level]').map((w) => w.attributes('data-level'))).toEqual(['platform', 'chipset', 'board', 'system', 'storage'])
    expect(wrapper.get('[data-test=flash-dir]').text()).toBe('/media/img')
    expect(called(rt, 'GetWorkingDirectory')).toEqual([])
  })

  it('Continue for "flash" commits the record, remembers the workspace and opens the download page', async () => {
    const { rt, store, router, wrapper } = await open()
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'download')
    expect(store.getters.productState).toMatchObject({
      platform: 'Aster',
      chipSetName: 'AS7',
      boardName: 'AS7-EVK',
      systemVersion: 'Yocto 4.0 Kirkstone',
      distroVersion: 'V1.10.0',
      RAMSize: '2gb',
      storageType: 'emmc',
      storageTypeList: ['emmc', 'sd'],
      workspace: '/home/u',
      downloadURL: 'http://blobs/eMMC.tar.gz',
      manifestXML: 'v110_2g.xml',
      branchName: 'aster_yocto',
    })
    expect(called(rt, 'ValidateWorkingDirectory')).toEqual([['/home/u']])
    expect(called(rt, 'WriteWorkingDirectory')).toEqual([['/home/u']])
  })

  it('a failing check shows its warning and commits nothing', async () => {
    const { store, router, wrapper } = await open({ ops: { ValidateWorkingDirectory: () => false } })
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => document.querySelector('[data-test=warning-text]'))
    expect(document.querySelector('[data-test=warning-text]').textContent).toBe(en.environment['error-workspace-no-permission'])
    expect(body()).toContain(en.dialog.warning)
    document.querySelector('[data-test=warning-confirm]').click()
    await settle()
    expect(document.querySelector('[data-test=warning-text]')).toBeNull()
    expect(router.currentRoute.value.name).toBe('environment-product')
    expect(store.getters.productState.platform).toBe('')
  })

  it('"flash" of a system with only LATEST says it is build only and what to choose instead', async () => {
    const { wrapper } = await open({ product: { ...emptyProduct(), platform: 'Birch' } })
    expect(value(wrapper, 'release')).toBe('—')
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => document.querySelector('[data-test=warning-text]'))
    expect(document.querySelector('[data-test=warning-text]').textContent).toBe(
      'This system\'s only release, LATEST, is build only: go back and choose "Build BSP and flash" to build it, or choose another system.',
    )
  })

  it('a development-only system asks first: Confirm goes on, the close mark stays', async () => {
    const doc = catalogue()
    doc.platform[1].chipset[1].product[0].osDistro[1].name = 'Ubuntu 22.04'
    const { router, wrapper } = await open({
      action: 'build',
      product: { ...emptyProduct(), systemVersion: 'Ubuntu 22.04' },
      ops: { FetchBSPConfiguration: () => JSON.stringify(doc) },
    })
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => document.querySelector('[data-test=warning-text]'))
    expect(document.querySelector('[data-test=warning-text]').textContent).toBe('Ubuntu is for development only.')
    document.querySelector('[data-test=dialog-close]').click()
    await settle()
    expect(router.currentRoute.value.name).toBe('environment-product')

    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => document.querySelector('[data-test=warning-confirm]'))
    document.querySelector('[data-test=warning-confirm]').click()
    await waitUntil(() => router.currentRoute.value.name === 'build')
  })

  it('a build release whose branch has module defaults turns into a custom build and continues to the modules', async () => {
    const { rt, store, router, wrapper } = await open({ action: 'build', ops: { QueryModularKernelDefaultJson: () => true } })
    expect(called(rt, 'QueryModularKernelDefaultJson')).toEqual([['Aster', 'aster_yocto']])
    expect(store.getters.actionState).toBe('custom-build')
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'modules')
    expect(store.getters.productState).toMatchObject({ modular: true, distroVersion: 'LATEST', downloadURL: '' })
  })

  it('a choice in a selector reruns the cascade below it', async () => {
    const { wrapper, rt } = await open({ action: 'build' })
    await wrapper.get('[data-level=ram] [data-test=select-trigger]').trigger('click')
    await settle()
    document.querySelector('[data-option="4GB"]').click()
    await waitUntil(() => value(wrapper, 'ram') === '4GB')
    await settle()
    expect(called(rt, 'QueryModularKernelDefaultJson')).toHaveLength(2)
  })

  it('the workspace row: an unusable folder stays with a toast; a cancelled chooser changes nothing, a failed one says why', async () => {
    let answer = '/ro'
    const { wrapper, rt } = await open({ ops: { OpenWindowFolderDialog: () => answer, ValidateWorkingDirectory: () => false } })
    await wrapper.get('[data-test=workspace-row]').trigger('click')
    await waitUntil(() => body().includes(en.environment['error-workspace-no-permission']))
    expect(wrapper.get('[data-test=workspace]').text()).toBe('/ro')
    expect(called(rt, 'CheckFilesExist').at(-1)[0]).toBe('/ro')
    for (const [given, shown] of [
      ['', ''],
      ['err no display!', 'no display'],
    ]) {
      answer = given
      const chooserCalls = called(rt, 'OpenWindowFolderDialog').length
      const checks = called(rt, 'ValidateWorkingDirectory').length
      await wrapper.get('[data-test=workspace-row]').trigger('click')
      await waitUntil(() => called(rt, 'OpenWindowFolderDialog').length === chooserCalls + 1)
      if (shown) await waitUntil(() => body().includes(shown))
      else await settle(5)
      expect(wrapper.get('[data-test=workspace]').text(), given).toBe('/ro')
      expect(called(rt, 'ValidateWorkingDirectory'), given).toHaveLength(checks)
      expect(body(), given).not.toContain(en.environment['error-workspace'])
    }
  })

  it('a link commits the record and opens the page viewer', async () => {
    const { store, router, wrapper } = await open()
    await wrapper.get('[data-test=sbom-row]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'html-layout')
    expect(router.currentRoute.value.query.url).toBe('http://pages/sbom/eMMC')
    expect(store.getters.productState.downloadURL).toBe('http://blobs/eMMC.tar.gz')
  })

  it('selects anew when the route query t changes', async () => {
    const { store, router, wrapper } = await open()
    store.commit('SET_PRODUCT', { ...emptyProduct(), workspace: '/home/u', platform: 'Aster', chipSetName: 'AS7', boardName: 'AS7-EVK', systemVersion: 'Debian 12' })
    await router.push({ name: 'environment-product', query: { t: '2' } })
    await waitUntil(() => value(wrapper, 'system') === 'Debian 12')
    expect(value(wrapper, 'storage')).toBe('NVMe')
  })

  it('leaving while the catalogue is on its way changes nothing afterwards', async () => {
    let answer
    const { rt, wrapper } = await mountStep(Environment, {
      route: 'environment-product',
      routes: ROUTES,
      ops: operations({ FetchBSPConfiguration: () => new Promise((r) => (answer = r)) }),
      ready: (rt) => rt.calls.some(([n]) => n === 'FetchBSPConfiguration'),
    })
    wrapper.unmount()
    answer(JSON.stringify(catalogue()))
    await waitUntil(() => document.querySelector('.el-loading-mask') === null)
    await settle(10)
    expect(rt.calls.map(([n]) => n)).toEqual(['GetWorkingDirectory', 'FetchBSPConfiguration'])
    expect(rt.listeners.size).toBe(0)
    expect(document.querySelector('[data-test=admin-password-input]')).toBeNull()
  })
})

describe('the source-downloads cache', () => {
  const yocto = (ops = {}) => open({ action: 'build', ops })
  // Chooses the folder through the dialog's Select and waits until it is checked.
  const selectFolder = async (rt) => {
    const before = called(rt, 'ValidateDownloadsDirectory').length
    document.querySelector('[data-test=cache-select]').click()
    await waitUntil(() => called(rt, 'ValidateDownloadsDirectory').length > before)
    await settle()
  }

  it('a recorded cache reads available at once and goes into the record', async () => {
    const { rt, store, router, wrapper } = await yocto({ GetDownloadsPath: () => JSON.stringify({ downloads_path: '/cache', filename: 'c.tar.gz' }) })
    expect(called(rt, 'GetDownloadsPath')).toEqual([['Yocto 4.0 Kirkstone']])
    expect(wrapper.get('[data-test=cache-row]').text()).toBe(en.environment['yocto-downloads-available'])
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'build')
    expect(store.getters.productState.yoctoDownloadsPath).toBe('/cache')
  })

  it('is offered only for a Yocto system of a build', async () => {
    const { wrapper } = await open({ action: 'flash' })
    expect(wrapper.find('[data-test=cache-row]').exists()).toBe(false)
    const build = await yocto()
    expect(build.wrapper.get('[data-test=cache-row]').text()).toBe(en.environment['yocto-downloads-ready-to-download'])
  })

  it('downloads a cache: locator output, size question, download, progress, complete', async () => {
    let finish
    const locator = [
      'Locating ...',
      '[URL] Yocto downloads url at: http://h/blob/yocto/k/yocto-downloads-k.tar.gz?sv=1',
      '[INFO] The compressed file size of yocto downloads is 40GB',
      '[MD5] The md5sum of this file: abc',
    ].join('\n')
    const { rt, wrapper } = await yocto({
      OpenWindowFolderDialog: () => '/cache',
      ValidateDownloadsDirectory: () => false,
      GetYoctoDownloadsUrl: () => locator,
      DownloadWithResume: () => new Promise((r) => (finish = r)),
    })
    await wrapper.get('[data-test=cache-row]').trigger('click')
    await settle()
    const click = async (test) => {
      document.querySelector(`[data-test=${test}]`).click()
      await settle()
    }
    document.querySelector('[data-test=cache-mode-downloads] input').click()
    await settle()
    await selectFolder(rt)
    expect(document.querySelector('[data-test=cache-dir]').value).toBe('/cache')
    expect(called(rt, 'ValidateDownloadsDirectory')).toEqual([['/cache', 'Yocto 4.0 Kirkstone']])
    await click('cache-start')
    await waitUntil(() => document.querySelector('[data-test=cache-size-question]'))
    expect(called(rt, 'GetYoctoDownloadsUrl')).toEqual([['/cache', 'Aster', 'aster_yocto', 'latest_2g.xml']])
    expect(document.querySelector('[data-test=cache-size-question]').textContent).toBe(
      'The size of yocto downloads is 40GB, and it will take ~ 4.55 hours to download (with 20 Mbps).\nAre you sure to continue?',
    )
    expect(body()).toContain('Yocto Downloads for yocto-downloads-k.tar.gz')
    await click('cache-size-confirm')
    expect(called(rt, 'DownloadWithResume')).toEqual([
      ['http://h/blob/yocto/k/yocto-downloads-k.tar.gz?sv=1', 'yocto-downloads-k.tar.gz', 'abc', 'DOWNLOAD_STREAM_DOWNLOADS_CHANNEL', '/cache', 'Yocto 4.0 Kirkstone', 'pw'],
    ])
    expect(document.querySelector('[data-test=cache-busy]')).not.toBeNull()
    rt.deliver('DOWNLOAD_STREAM_DOWNLOADS_CHANNEL', JSON.stringify({ message: '2.00 MB/s, 1 GB downloaded, 9.0 mins left', status: 'Processing', percent: 37 }))
    await settle()
    expect(document.querySelector('[data-test=cache-message]').textContent).toBe('2.00 MB/s, 1 GB downloaded, 9.0 mins left')
    rt.deliver('DOWNLOAD_STREAM_DOWNLOADS_CHANNEL', JSON.stringify({ message: 'Download completed', status: 'Success', percent: 100 }))
    finish(true)
    await waitUntil(() => document.querySelector('[data-test=cache-complete]'))
    await click('cache-complete')
    expect(document.querySelector('[data-test=cache-dialog]')).toBeNull()
    expect(wrapper.get('[data-test=cache-row]').text()).toBe(en.environment['yocto-downloads-available'])
  })

  it('cancelling a running download asks, then cancels and keeps the dialog; a false answer offers Restart', async () => {
    let finish
    const { rt, wrapper } = await yocto({
      OpenWindowFolderDialog: () => '/cache',
      ValidateDownloadsDirectory: () => false,
      GetYoctoDownloadsUrl: () => '[URL] Yocto downloads url at: http://h/y.tar.gz\n[INFO] The compressed file size of yocto downloads is 2GB\n',
      DownloadWithResume: () => new Promise((r) => (finish = r)),
      CancelDownloadWithResume: () => true,
    })
    await wrapper.get('[data-test=cache-row]').trigger('click')
    await settle()
    document.querySelector('[data-test=cache-mode-downloads] input').click()
    await settle()
    await selectFolder(rt)
    document.querySelector('[data-test=cache-start]').click()
    await waitUntil(() => document.querySelector('[data-test=cache-size-confirm]'))
    document.querySelector('[data-test=cache-size-confirm]').click()
    await waitUntil(() => document.querySelector('[data-test=cache-busy]'))
    document.querySelector('[data-test=cache-cancel]').click()
    await settle()
    expect(document.querySelector('[data-test=cache-cancel-question]').textContent).toBe(en.dialog['yocto-downloads-cancel-warning-title'])
    document.querySelector('[data-test=cache-cancel-yes]').click()
    await settle()
    expect(called(rt, 'CancelDownloadWithResume')).toEqual([[]])
    expect(document.querySelector('[data-test=cache-dialog]')).not.toBeNull()
    finish(false)
    await waitUntil(() => document.querySelector('[data-test=cache-restart]'))
    // Closing now (state 2) forgets the directory.
    document.querySelector('[data-test=cache-cancel]').click()
    await settle()
    expect(document.querySelector('[data-test=cache-dialog]')).toBeNull()
    expect(wrapper.get('[data-test=cache-row]').attributes('data-mode')).toBe('default')
  })

  it.each([
    ['a rejection with a service message', { GetYoctoDownloadsUrl: () => Promise.reject('failed to download azure files: bad status code: 404, body: {"message":"No locator on this branch."}') }, 'No locator on this branch.'],
    ['an answer without phrases', { GetYoctoDownloadsUrl: () => '[URL] http://h/y.tar.gz' }, 'format error'],
    ['the locator\'s error', { GetYoctoDownloadsUrl: () => '[ERROR] manifest unknown\n' }, 'manifest unknown'],
  ])('%s is shown as a toast and starts nothing', async (_, ops, message) => {
    const { rt, wrapper } = await yocto({ OpenWindowFolderDialog: () => '/cache', ValidateDownloadsDirectory: () => false, ...ops })
    await wrapper.get('[data-test=cache-row]').trigger('click')
    await settle()
    document.querySelector('[data-test=cache-mode-downloads] input').click()
    await settle()
    await selectFolder(rt)
    document.querySelector('[data-test=cache-start]').click()
    await waitUntil(() => body().includes(message))
    expect(document.querySelector('[data-test=cache-size-question]')).toBeNull()
    expect(called(rt, 'DownloadWithResume')).toEqual([])
  })

  it('a cancelled chooser keeps the cache folder already chosen', async () => {
    let answer = '/cache'
    const { rt, wrapper } = await yocto({ OpenWindowFolderDialog: () => answer, ValidateDownloadsDirectory: () => false })
    await wrapper.get('[data-test=cache-row]').trigger('click')
    await settle()
    document.querySelector('[data-test=cache-mode-downloads] input').click()
    await settle()
    await selectFolder(rt)
    // A folder without a cache in it is no cache yet.
    expect(wrapper.get('[data-test=cache-row]').text()).toBe(en.environment['yocto-downloads-ready-to-download'])
    answer = ''
    document.querySelector('[data-test=cache-select]').click()
    await waitUntil(() => called(rt, 'OpenWindowFolderDialog').length === 2)
    await settle(5)
    expect(document.querySelector('[data-test=cache-dir]').value).toBe('/cache')
    expect(body()).not.toContain(en.environment['error-downloads-path'])
    expect(called(rt, 'ValidateDownloadsDirectory')).toHaveLength(1)
  })

  it('selecting a folder that holds a complete cache makes it complete, and cancelling then keeps it', async () => {
    const { wrapper } = await yocto({ OpenWindowFolderDialog: () => '/full', ValidateDownloadsDirectory: () => true })
    await wrapper.get('[data-test=cache-row]').trigger('click')
    await settle()
    document.querySelector('[data-test=cache-mode-downloads] input').click()
    await settle()
    document.querySelector('[data-test=cache-select]').click()
    await waitUntil(() => document.querySelector('[data-test=cache-complete]'))
    expect(document.querySelector('[data-test=cache-message]').textContent).toBe('Download completed')
    document.querySelector('[data-test=cache-cancel]').click()
    await settle()
    expect(wrapper.get('[data-test=cache-row]').attributes('data-mode')).toBe('downloads')
  })

  it('Start checks the folder first', async () => {
    const { rt, wrapper } = await yocto({ GetYoctoDownloadsUrl: () => '' })
    await wrapper.get('[data-test=cache-row]').trigger('click')
    await settle()
    document.querySelector('[data-test=cache-mode-downloads] input').click()
    await settle()
    document.querySelector('[data-test=cache-start]').click()
    await waitUntil(() => body().includes(en.environment['error-downloads-path']))
    expect(called(rt, 'GetYoctoDownloadsUrl')).toEqual([])
  })
})
