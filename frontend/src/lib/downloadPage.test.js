import { describe, expect, it } from 'vitest'
import { JOB, applyProgress, completedView, downloadNames, humanizeSize, initialView, statusLine, viewFromRecord } from './downloadPage'
import { createTransferMeter } from './transferMeter'
import { createCatalogue } from '../i18n'
import enMessages from '../i18n/en-US.json'
import jaMessages from '../i18n/ja-JP.json'
import { asterProduct } from '../test/steps'

const product = asterProduct({
  storageType: 'emmc',
  workspace: '/home/u/ws',
  downloadURL: 'http://b/blob/images/aster/as7-evk_V1.10.0_2gb_emmc.tar.gz',
})

describe('names of a download', () => {
  it('derives file, folder, channels, marker, log and distribution from the record', () => {
    const folder = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_emmc_download'
    expect(downloadNames(product)).toEqual({
      fileName: 'as7-evk_V1.10.0_2gb_emmc.tar.gz',
      folder,
      progressChannel: `DOWNLOAD_STREAM_${folder}`,
      logChannel: `DOWNLOAD_LOG_STREAM_${folder}`,
      marker: `${folder}.check`,
      logFile: `${folder}.log`,
      folderPath: `/home/u/ws/${folder}`,
      distribution: 'Aster | AS7 | AS7-EVK | Yocto 4.0 Kirkstone | V1.10.0',
    })
  })

  it('leaves the storage part out when the record has none', () => {
    expect(downloadNames({ ...product, storageType: '' }).folder).toBe('Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_download')
  })
})

describe('humanised size', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [4 * 1048576, '4.0 MB'],
    [1024 ** 3 - 1, '1024.0 MB'],
    [5.5 * 1024 ** 3, '5.5 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 6, '1.0 EB'],
    [3 * 1024 ** 7, '3072.0 EB'],
  ])('%d bytes read %s', (n, textOf) => {
    expect(humanizeSize(n)).toBe(textOf)
  })
})

describe('progress records', () => {
  const record = (fields) => JSON.stringify({ message: '', status: 'Processing', percent: 0, current: 0, size: 0, ...fields })

  it('moves the bar and the status, and keeps four times the largest size seen', () => {
    let view = initialView()
    view = applyProgress(view, record({ message: '1.20 MB/s - 10.0 KB / 1.0 MB, 0.01 mins left', percent: 12.9, size: 1048576 }))
    expect(view).toMatchObject({ job: JOB.RUNNING, percent: 12, status: { text: '1.20 MB/s - 10.0 KB / 1.0 MB, 0.01 mins left' }, space: '4.0 MB' })
    view = applyProgress(view, record({ message: 'Check MD5 completed', percent: 100, size: 1000 }))
    expect(view.space).toBe('4.0 MB')
    view = applyProgress(view, record({ message: 'Extract file completed', status: 'Success', percent: 100 }))
    expect(view).toMatchObject({ job: JOB.COMPLETED, percent: 100, status: { key: 'download.status.completed' } })
  })

  it('shows the space note from the first record, even when its size is 0', () => {
    const view = applyProgress(initialView(), record({ message: 'Download completed', percent: 100 }))
    expect(view.space).toBe('0 B')
  })

  it('turns "Failed" into the failed state without the backend\'s message, and a later record runs again', () => {
    let view = applyProgress(initialView(), record({ message: 'Extract file failed', status: 'Failed', percent: 30 }))
    expect(view).toMatchObject({ job: JOB.FAILED, status: { key: 'download.status.failed' }, percent: 30 })
    view = applyProgress(view, record({ message: 'again', percent: 1 }))
    expect(view.job).toBe(JOB.RUNNING)
  })

  it('words a transfer from its bytes: no speed from the first reports, then smoothed, the time left in minutes and seconds', () => {
    const i18n = createCatalogue('en-US', { 'en-US': enMessages, 'ja-JP': jaMessages })
    const t = (key, values) => i18n.global.t(key, values)
    const MB = 1024 * 1024
    const meter = createTransferMeter({ windowMs: 8000, leastSpanMs: 1500 })
    const transfer = (current, at) =>
      (view = applyProgress(view, record({ message: '638.64 MB/s - x / y, 0.03 mins left', current, size: 500 * MB, percent: (100 * current) / (500 * MB) }), meter, at))
    let view = initialView()
    // The first report of a resumed transfer: what the file held already.
    transfer(300 * MB, 0)
    expect(statusLine(view.status, t)).toBe('300.0 MB / 500.0 MB')
    transfer(302 * MB, 1000)
    expect(statusLine(view.status, t)).toBe('302.0 MB / 500.0 MB')
    transfer(304 * MB, 2000)
    expect(statusLine(view.status, t)).toBe('2.00 MB/s - 304.0 MB / 500.0 MB, 1 min 38 s left')
    i18n.global.locale.value = 'ja-JP'
    expect(statusLine(view.status, t)).toBe('2.00 MB/s - 304.0 MB / 500.0 MB、残り 1 分 38 秒')
    // Steps that are no transfer keep the backend's words.
    view = applyProgress(view, record({ message: 'Check MD5 completed', percent: 100 }), meter, 3000)
    expect(statusLine(view.status, t)).toBe('Check MD5 completed')
  })

  it('a transfer the user cancelled reads as cancelled, also after the job\'s failure record; a new start runs again', () => {
    let view = applyProgress(initialView(), record({ message: '1.00 MB/s - 1 MB / 9 MB, 1 mins left', percent: 10 }))
    view = applyProgress(view, record({ message: 'Download cancelled', status: 'Failed', percent: 10 }))
    expect(view).toMatchObject({ job: JOB.FAILED, status: { key: 'download.status.cancelled' } })
    view = applyProgress(view, record({ message: 'Download failed', status: 'Failed', percent: 0 }))
    expect(view).toMatchObject({ job: JOB.FAILED, status: { key: 'download.status.cancelled' } })
    view = applyProgress(view, record({ message: 'again', percent: 1 }))
    view = applyProgress(view, record({ message: 'Download failed', status: 'Failed', percent: 0 }))
    expect(view).toMatchObject({ job: JOB.FAILED, status: { key: 'download.status.failed' } })
  })

  it('ignores a payload that is not a record', () => {
    const view = initialView()
    expect(applyProgress(view, 'garbage')).toBe(view)
  })
})

describe('views', () => {
  it.each([
    ['{"result":"Success","progress":100}', JOB.COMPLETED, 'download.status.completed', 100],
    ['{"result":"Failure","progress":37.5}', JOB.FAILED, 'download.status.failed', 37],
    ['{"result":"Processing","progress":12}', JOB.RUNNING, 'download.status.downloading', 12],
    ['{"result":"Idle"}', JOB.RUNNING, 'download.status.downloading', 0],
  ])('a record %s opened from the dashboard', (text, job, key, percent) => {
    expect(viewFromRecord(initialView(), text)).toMatchObject({ job, status: { key }, percent, title: 'download.title-start' })
  })

  it('shows a completed download', () => {
    expect(completedView(initialView())).toMatchObject({ job: JOB.COMPLETED, percent: 100, title: 'download.title-continue' })
  })
})
