import { afterEach, describe, expect, it, vi } from 'vitest'
import Download from './index.vue'
import { cleanEachTest, settle, waitUntil } from '../../../test/helpers'
import { asterProduct, called, mountStep } from '../../../test/steps'
import { browserLikeArea } from '../../../test/scrollArea'
import { texts } from '../../../test/texts'

const en = texts('en-US')

cleanEachTest()

const FOLDER = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_emmc_download'
const PROGRESS = `DOWNLOAD_STREAM_${FOLDER}`
const LOG = `DOWNLOAD_LOG_STREAM_${FOLDER}`
const PRODUCT = asterProduct({
  storageType: 'emmc',
  downloadURL: 'http://b/blob/images/as7-evk_V1.10.0_2gb_emmc.tar.gz',
  checksumURL: 'http://b/blob/images/as7-evk_V1.10.0_2gb_emmc.tar.gz.md5',
})

async function open({ from = 'environment-product', password = 'pw', ops = {} } = {}) {
  let finish
  const opened = await mountStep(Download, {
    route: 'download',
    routes: ['action', 'environment-product', 'download', 'flash', 'overview'],
    ops: {
      ValidateImageExisted: () => false,
      DownloadImage: () => new Promise((r) => (finish = r)),
      CancelDownload: () => true,
      ReadLogFile: () => '[t] earlier 1\n[t] earlier 2\n',
      GetBspImage: () => JSON.stringify({ result: 'Processing', progress: 42 }),
      DownloadLogFile: () => null,
      OpenLogFile: () => null,
      ...ops,
    },
    commits: [
      ['SET_PRODUCT', { ...PRODUCT }],
      ['SET_ADMIN_PASSWORD', password],
      ['SET_LAST_ROUTE', { name: from }],
    ],
  })
  return { ...opened, finish: (v) => finish(v) }
}

// Types the password into the open prompt and confirms it.
async function givePassword(text) {
  const input = document.querySelector('[data-test=admin-password-input] input')
  input.value = text
  input.dispatchEvent(new Event('input'))
  await settle()
  document.querySelector('[data-test=admin-password-confirm]').click()
  await settle()
}

const logLines = (wrapper) => wrapper.findAll('[data-test=download-log] .log-line').map((line) => line.text())
const status = (wrapper) => wrapper.get('[data-test=download-status]').text()
const continueDisabled = (wrapper) => wrapper.get('[data-test=step-continue]').attributes('disabled') !== undefined

describe('download page', () => {
  it('from product selection starts the download with the names derived from the record', async () => {
    const { rt, store, wrapper } = await open()
    expect(wrapper.emitted('action')).toEqual([['download']])
    expect(called(rt, 'ValidateImageExisted')).toEqual([['/ws', `${FOLDER}.check`]])
    const [args] = called(rt, 'DownloadImage')
    // Restart off: a partial download of the same blob is continued.
    expect(args.slice(0, 6)).toEqual([PROGRESS, LOG, 'as7-evk_V1.10.0_2gb_emmc.tar.gz', `${FOLDER}.check`, false, 'pw'])
    expect(args[6]).toEqual({ ...PRODUCT, buildFolder: FOLDER })
    expect(store.getters.productState.buildFolder).toBe(FOLDER)
    expect(wrapper.get('[data-test=download-title]').text()).toBe(en.download['title-start'])
    expect(wrapper.get('[data-test=download-distribution]').text()).toBe('Aster | AS7 | AS7-EVK | Yocto 4.0 Kirkstone | V1.10.0')
    expect(wrapper.get('[data-test=download-folder]').text()).toBe(`/ws/${FOLDER}`)
    expect(continueDisabled(wrapper)).toBe(true)
  })

  it('follows progress and log events to completion, then continues to the flash page', async () => {
    const { rt, router, wrapper, finish } = await open()
    rt.deliver(PROGRESS, JSON.stringify({ message: '1.00 MB/s - 256.0 KB / 1.0 MB, 0.01 mins left', status: 'Processing', percent: 25.8, current: 262144, size: 1048576 }))
    rt.deliver(LOG, '[2025-05-01 10:00:00] [INFO] Download started\n')
    await settle()
    // One report gives no speed yet: the bytes alone, never the backend's first-sample figure.
    expect(status(wrapper)).toBe('256.0 KB / 1.0 MB')
    expect(wrapper.get('[data-test=download-progress]').attributes('aria-valuenow')).toBe('25')
    expect(wrapper.get('[data-test=space-note]').text()).toBe('System requires up to 4.0 MB of available disk space during setup.')
    expect(wrapper.get('[data-test=download-log]').text()).toContain('[INFO] Download started')
    expect(wrapper.find('.line-loader').exists()).toBe(true)

    rt.deliver(PROGRESS, JSON.stringify({ message: 'Check MD5 completed', status: 'Processing', percent: 100, size: 10 }))
    rt.deliver(PROGRESS, JSON.stringify({ message: 'Extract file completed', status: 'Success', percent: 100 }))
    finish(true)
    await settle()
    expect(status(wrapper)).toBe(en.download.status.completed)
    expect(wrapper.get('[data-test=space-note]').text()).toContain('4.0 MB')
    expect(wrapper.find('.line-loader').exists()).toBe(false)
    expect(continueDisabled(wrapper)).toBe(false)
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'flash')
  })

  it('keeps only the last 100 log lines', async () => {
    const { rt, wrapper } = await open()
    for (let i = 1; i <= 105; i++) rt.deliver(LOG, `line ${i}\n`)
    await settle()
    const lines = logLines(wrapper)
    expect(lines).toHaveLength(100)
    expect(lines[0]).toBe('line 6')
  })

  it('a download the user cancelled reads as cancelled, with its last lines in the log', async () => {
    const { rt, wrapper, finish } = await open()
    rt.deliver(PROGRESS, JSON.stringify({ message: 'Download cancelled', status: 'Failed', percent: 40 }))
    rt.deliver(LOG, '[2025-05-01 10:00:00] [INFO] Download cancelled by user\n')
    rt.deliver(PROGRESS, JSON.stringify({ message: 'Download failed', status: 'Failed', percent: 0 }))
    finish(false)
    await settle()
    expect(status(wrapper)).toBe(en.download.status.cancelled)
    expect(wrapper.get('[data-test=download-log]').text()).toContain('Download cancelled by user')
  })

  it.each([
    ['cancelled', 'Download cancelled', '[2025-05-01 10:00:01] [ERROR] Download Failed:context canceled', null],
    ['failed', 'Download failed', '[2025-05-01 10:00:01] [ERROR] Download Failed:context canceled', 'error'],
  ])('a %s transfer: its end "Download Failed:context canceled" is marked as an error only when no cancel says why', async (ended, first, line, level) => {
    const { rt, wrapper, finish } = await open()
    rt.deliver(PROGRESS, JSON.stringify({ message: first, status: 'Failed', percent: 40 }))
    rt.deliver(LOG, `[2025-05-01 10:00:00] [INFO] Download cancelled by user\n${line}\n`)
    rt.deliver(PROGRESS, JSON.stringify({ message: 'Download failed', status: 'Failed', percent: 0 }))
    finish(false)
    await settle()
    expect(status(wrapper)).toBe(en.download.status[ended])
    const last = wrapper.findAll('[data-test=download-log] .log-line').at(-1)
    expect(last.text()).toBe(line)
    expect(last.attributes('data-level') ?? null).toBe(level)
    expect(last.classes().includes('error')).toBe(level === 'error')
  })

  it('a failed download offers Retry, which starts again', async () => {
    const { rt, wrapper, finish } = await open()
    rt.deliver(PROGRESS, JSON.stringify({ message: 'MD5 check failed', status: 'Failed', percent: 40 }))
    rt.deliver(PROGRESS, JSON.stringify({ message: 'Download failed', status: 'Failed', percent: 0 }))
    finish(false)
    await settle()
    expect(status(wrapper)).toBe(en.download.status.failed)
    await wrapper.get('[data-test=download-retry]').trigger('click')
    await settle()
    // Retry continues what the failed run fetched.
    expect(called(rt, 'DownloadImage').map((args) => args[4])).toEqual([false, false])
    expect(wrapper.find('[data-test=download-cancel]').exists()).toBe(true)
  })

  it('a rejected start shows the failure', async () => {
    const { wrapper } = await open({ ops: { DownloadImage: () => Promise.reject('bridge gone') } })
    await settle()
    expect(status(wrapper)).toBe(en.download.status.failed)
    expect(wrapper.find('[data-test=download-retry]').exists()).toBe(true)
  })

  it('an earlier complete download asks first; "Cancel" shows it completed with its log', async () => {
    const { rt, wrapper } = await open({ ops: { ValidateImageExisted: () => true } })
    expect(document.querySelector('[data-test=override-text]').textContent).toBe(en.dialog['override-download'])
    expect(called(rt, 'DownloadImage')).toEqual([])
    document.querySelector('[data-test=override-no]').click()
    await settle()
    expect(document.querySelector('[data-test=override-text]')).toBeNull()
    expect(status(wrapper)).toBe(en.download.status.completed)
    expect(wrapper.get('[data-test=download-title]').text()).toBe(en.download['title-continue'])
    expect(called(rt, 'ReadLogFile')).toEqual([[`/ws/${FOLDER}`, `${FOLDER}.log`]])
    expect(logLines(wrapper)).toEqual(['[t] earlier 1', '[t] earlier 2'])
    expect(continueDisabled(wrapper)).toBe(false)
  })

  it('an earlier complete download asks first; "Yes" downloads again from the start', async () => {
    const { rt } = await open({ ops: { ValidateImageExisted: () => true } })
    document.querySelector('[data-test=override-yes]').click()
    await settle()
    expect(called(rt, 'DownloadImage').map((args) => args[4])).toEqual([true])
  })

  it('"Yes" to downloading again starts afresh after the password prompt too, and only that once', async () => {
    const { rt, wrapper, finish } = await open({ password: '', ops: { ValidateImageExisted: () => true } })
    document.querySelector('[data-test=override-yes]').click()
    await settle()
    await givePassword('secret')
    finish(false)
    rt.deliver(PROGRESS, JSON.stringify({ message: 'Download failed', status: 'Failed', percent: 0 }))
    await settle()
    await wrapper.get('[data-test=download-retry]').trigger('click')
    await settle()
    expect(called(rt, 'DownloadImage').map((args) => args[4])).toEqual([true, false])
  })

  it.each([
    ['"Cancel"', 'admin-password-cancel'],
    ['the close mark', 'dialog-close'],
  ])('without a password asks for it; %s says what the download needs and offers to ask again', async (_, button) => {
    const { rt, store, wrapper } = await open({ password: '', ops: { ValidateImageExisted: () => true } })
    // "Yes" to downloading again, then the prompt closed: the answer waits with the download.
    document.querySelector('[data-test=override-yes]').click()
    await settle()
    expect(document.querySelector('[data-test=admin-password-input] input').placeholder).toBe('')
    document.querySelector(`[data-test=${button}]`).click()
    await settle()
    expect(called(rt, 'DownloadImage')).toEqual([])
    expect(store.getters.adminPasswordState).toBe('')
    expect(status(wrapper)).toBe(en.download.status['password-needed'])
    expect(wrapper.get('[data-test=download-title]').text()).toBe(en.download['title-start'])
    // Nothing runs, so there is nothing to cancel.
    expect(wrapper.find('[data-test=download-cancel]').exists()).toBe(false)
    await wrapper.get('[data-test=download-ask-password]').trigger('click')
    await settle()
    const input = document.querySelector('[data-test=admin-password-input] input')
    input.value = 'secret'
    input.dispatchEvent(new Event('input'))
    await settle()
    document.querySelector('[data-test=admin-password-confirm]').click()
    await settle()
    expect(called(rt, 'DownloadImage').map((args) => [args[4], args[5]])).toEqual([[true, 'secret']])
    expect(status(wrapper)).toBe(en.download.status.downloading)
    expect(wrapper.find('[data-test=download-cancel]').exists()).toBe(true)
  })

  it('the password given to the prompt starts the download with it', async () => {
    const { rt } = await open({ password: '' })
    await givePassword(' secret ')
    expect(called(rt, 'DownloadImage').map((args) => args[5])).toEqual(['secret'])
  })

  it('Back during a running download asks, cancels, then leaves', async () => {
    const { rt, router, wrapper } = await open()
    await wrapper.get('[data-test=step-back]').trigger('click')
    await settle()
    expect(document.querySelector('[data-test=cancel-text]').textContent).toBe(en.dialog['cancel-download'])
    document.querySelector('[data-test=cancel-no]').click()
    await settle()
    expect(called(rt, 'CancelDownload')).toEqual([])
    expect(router.currentRoute.value.name).toBe('download')

    await wrapper.get('[data-test=step-back]').trigger('click')
    await settle()
    document.querySelector('[data-test=cancel-yes]').click()
    await waitUntil(() => router.currentRoute.value.name === 'environment-product')
    expect(called(rt, 'CancelDownload')).toEqual([[FOLDER]])
  })

  it('the panel\'s Cancel asks, then cancels the download', async () => {
    const { rt, wrapper } = await open()
    await wrapper.get('[data-test=download-cancel]').trigger('click')
    await settle()
    document.querySelector('[data-test=cancel-yes]').click()
    await settle()
    expect(called(rt, 'CancelDownload')).toEqual([[FOLDER]])
  })

  it('from the dashboard shows the recorded state and log and starts nothing', async () => {
    const { rt, wrapper } = await open({ from: 'overview' })
    expect(called(rt, 'GetBspImage')).toEqual([[FOLDER]])
    expect(called(rt, 'DownloadImage')).toEqual([])
    expect(status(wrapper)).toBe(en.download.status.downloading)
    expect(wrapper.get('[data-test=download-progress]').attributes('aria-valuenow')).toBe('42')
    expect(wrapper.get('[data-test=download-log]').text()).toContain('[t] earlier 2')
  })

  it('coming back from elsewhere shows the download completed', async () => {
    const { rt, wrapper } = await open({ from: 'flash' })
    expect(called(rt, 'ValidateImageExisted')).toEqual([])
    expect(status(wrapper)).toBe(en.download.status.completed)
    expect(continueDisabled(wrapper)).toBe(false)
  })

  it('the log buttons call their operations with the folder path and log name', async () => {
    const { rt, wrapper } = await open({ from: 'flash' })
    await wrapper.get('[data-test=download-logfile-download]').trigger('click')
    await wrapper.get('[data-test=download-logfile-open]').trigger('click')
    await settle()
    expect(called(rt, 'DownloadLogFile')).toEqual([[`/ws/${FOLDER}`, `${FOLDER}.log`]])
    expect(called(rt, 'OpenLogFile')).toEqual([[`/ws/${FOLDER}`, `${FOLDER}.log`]])
  })

  it('leaves no channel subscribed when it unmounts', async () => {
    const { rt, wrapper } = await open()
    expect([...rt.listeners.keys()].sort()).toEqual([PROGRESS, LOG].sort())
    wrapper.unmount()
    expect(rt.listeners.size).toBe(0)
  })
})

describe('download log auto-scroll, with scroll events as a browser sends them', () => {
  afterEach(() => vi.restoreAllMocks())

  // The log's lines, and the spinner's line where there is one.
  const rows = (el) => el.querySelectorAll('.log-line, .log-end, .log-panel > .line-loader').length

  it('keeps following when the download ends just before its last lines come', async () => {
    const { rt, wrapper } = await open()
    const area = browserLikeArea(wrapper.get('[data-test=download-log]').element, rows)
    let count = 0
    const output = async (lineCount) => {
      for (let i = 0; i < lineCount; i++) rt.deliver(LOG, `[t] line ${++count}\n`)
      await settle()
    }
    await output(30)
    area.frame()
    area.frame()
    expect(area.top).toBe(area.maxTop())
    // The end takes the spinner away and something reads the layout; the last
    // two lines (40 px, more than the slack) come before the next update.
    rt.deliver(PROGRESS, JSON.stringify({ message: 'Extract file completed', status: 'Success', percent: 100 }))
    await settle()
    expect(wrapper.find('.line-loader').exists()).toBe(false)
    area.layout()
    await output(2)
    area.frame()
    area.frame()
    expect(area.top).toBe(area.maxTop())
  })
})
