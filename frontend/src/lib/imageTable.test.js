import { describe, expect, it } from 'vitest'
import {
  memoryText,
  statusKey,
  storageText,
  canGoTo,
  confirmationKeys,
  deleteCall,
  initialQuery,
  listArguments,
  nextSort,
  readListAnswer,
  isDimmed,
  retryCall,
  rowButtons,
  rowFromRecord,
  rowProduct,
  sameRows,
  sortArrow,
  stopCall,
  tokenNeeded,
} from './imageTable'

const SEARCH = ['platform', 'chipset', 'boardname', 'system', 'distro']

export function record(fields = {}) {
  return {
    iid: 7,
    unique_name: 'Aster_AS7_AS7-EVK_Debian 12_V2.1.0_4GB_emmc_download',
    platform: 'Aster',
    chipset: 'AS7',
    boardname: 'AS7-EVK',
    system: 'Debian 12',
    distro: 'V2.1.0',
    memory: '4GB',
    storage: 'eMMC',
    storage_list: 'emmc,nvme,usb',
    source: 'download',
    workspace: '/home/u/ws',
    download_url: 'http://h/blob/images/a/b/c/img.tar.gz',
    checksum_url: 'http://h/blob/images/a/b/c/img.tar.gz.md5',
    sbom_url: 'http://h/pages/sbom/1.html',
    release_url: 'http://h/pages/release/1.html',
    manifest_xml: 'as7.xml',
    branch_name: 'aster_as7_debian12',
    build_folder: 'Aster_AS7_AS7-EVK_Debian 12_V2.1.0_4GB_emmc_download',
    yocto_downloads_path: '/y',
    modular: 1,
    progress: 40,
    result: 'Success',
    enable: 1,
    ...fields,
  }
}
const row = (fields) => rowFromRecord(record(fields))
const answer = (data, total) => JSON.stringify({ data, total })

describe('list arguments', () => {
  it('start: page 1 of size 5, no filters, the five search columns, no sort', () => {
    expect(listArguments(initialQuery())).toEqual([1, 5, [], [], SEARCH, '', '', ''])
  })

  it('source before status, the keyword trimmed', () => {
    const q = { ...initialQuery(), page: 2, pageSize: 3, source: 'build', status: 'Failure', keyword: '  as7 ', sortColumn: 'progress', sortOrder: 'DESC' }
    expect(listArguments(q)).toEqual([2, 3, ['source', 'result'], ['build', 'Failure'], SEARCH, 'as7', 'progress', 'DESC'])
    expect(listArguments({ ...q, source: '' })).toEqual([2, 3, ['result'], ['Failure'], SEARCH, 'as7', 'progress', 'DESC'])
  })
})

describe('sorting', () => {
  it('three clicks on one heading: ascending, descending, unsorted, then ascending again', () => {
    let q = initialQuery()
    const seen = []
    for (let i = 0; i < 4; i++) {
      q = { ...q, ...nextSort(q, 'platform') }
      seen.push([q.sortColumn, q.sortOrder, sortArrow(q, 'platform')])
    }
    expect(seen).toEqual([
      ['platform', 'ASC', 'up'],
      ['platform', 'DESC', 'down'],
      ['platform', '', ''],
      ['platform', 'ASC', 'up'],
    ])
  })

  it('another heading starts ascending; only the sort column shows an arrow', () => {
    const q = { ...initialQuery(), sortColumn: 'platform', sortOrder: 'DESC' }
    expect(nextSort(q, 'result')).toEqual({ sortColumn: 'result', sortOrder: 'ASC' })
    expect(sortArrow(q, 'result')).toBe('')
    expect(sortArrow(q, 'platform')).toBe('down')
  })
})

describe('answers and page counts', () => {
  const seven = Array.from({ length: 5 }, (_, i) => record({ iid: i + 1 }))

  it('7 records at size 5 make 2 pages, at size 3 make 3', () => {
    expect(readListAnswer(answer(seven, 7), 5).pageCount).toBe(2)
    expect(readListAnswer(answer(seven.slice(0, 3), 7), 3).pageCount).toBe(3)
    expect(readListAnswer(answer(seven, 7), 5).rows.map((r) => r.id)).toEqual([1, 2, 3, 4, 5])
  })

  it('page 2 after a filter leaves 3 records: no rows, page 2 of 1, Previous possible', () => {
    // The backend's answer for a page past the end: no rows but the full count.
    const read = readListAnswer(answer(null, 3), 5)
    expect(read).toEqual({ rows: [], pageCount: 1 })
    const q = { ...initialQuery(), page: 2, pageCount: read.pageCount }
    expect(canGoTo(q, q.page + 1)).toBe(false)
    expect(canGoTo(q, q.page - 1)).toBe(true)
    expect(readListAnswer(answer([], 3), 5)).toEqual({ rows: [], pageCount: 1 })
  })

  it.each([
    ['no rows at all', answer(null, 0)],
    ['an empty list with total 0', answer([], 0)],
    ['no total', JSON.stringify({ data: [] })],
  ])('%s empties the rows and keeps the page count', (_, text) => {
    expect(readListAnswer(text, 5)).toEqual({ rows: [] })
  })

  it.each([['not JSON', '{'], ['a list', '[]'], ['null', 'null'], ['a number', '3']])('%s leaves the table as it was', (_, text) => {
    expect(readListAnswer(text, 5)).toBeNull()
  })

  it('pages below 1 and past the count are ignored', () => {
    const q = { ...initialQuery(), page: 1, pageCount: 2 }
    expect([0, 1, 2, 3, 1.5].map((p) => canGoTo(q, p))).toEqual([false, true, true, false, false])
  })
})

describe('whether a new page shows anything new', () => {
  const rows = (...fields) => fields.map((f, i) => rowFromRecord(record({ iid: i + 1, ...f })))

  it('the same records read again are the same rows', () => {
    expect(sameRows(rows({}, { result: 'Failure' }), rows({}, { result: 'Failure' }))).toBe(true)
    expect(sameRows([], [])).toBe(true)
  })

  it.each([
    ['a progress moved', [{ progress: 40 }, {}], [{ progress: 41 }, {}]],
    ['a status changed', [{}, { result: 'Processing' }], [{}, { result: 'Success' }]],
    ['a storage list grew', [{ storage_list: 'emmc' }], [{ storage_list: 'emmc,usb' }]],
    ['a row more', [{}], [{}, {}]],
    ['a row fewer', [{}, {}], [{}]],
  ])('%s: not the same', (_, before, after) => {
    expect(sameRows(rows(...before), rows(...after))).toBe(false)
  })

  it('the same rows in another order are not the same', () => {
    const [a, b] = rows({}, { distro: 'V9.0.0' })
    expect(sameRows([a, b], [b, a])).toBe(false)
  })
})

describe('rows and their product records', () => {
  it('takes every field the table and the product record use', () => {
    const r = row()
    expect(r).toMatchObject({
      id: 7,
      version: 'Debian 12 / V2.1.0',
      storageList: ['emmc', 'nvme', 'usb'],
      path: '/home/u/ws',
      status: 'Success',
      progress: 40,
      modular: true,
    })
    expect(row({ storage_list: '', modular: 0 })).toMatchObject({ storageList: [], modular: false })
  })

  it('product record: memory and storage lower case; retry adds modules and the downloads folder', () => {
    const p = rowProduct(row())
    expect(p).toEqual({
      platform: 'Aster',
      chipSetName: 'AS7',
      boardName: 'AS7-EVK',
      systemVersion: 'Debian 12',
      distroVersion: 'V2.1.0',
      RAMSize: '4gb',
      storageType: 'emmc',
      storageTypeList: ['emmc', 'nvme', 'usb'],
      workspace: '/home/u/ws',
      downloadURL: 'http://h/blob/images/a/b/c/img.tar.gz',
      checksumURL: 'http://h/blob/images/a/b/c/img.tar.gz.md5',
      sbomURL: 'http://h/pages/sbom/1.html',
      releaseURL: 'http://h/pages/release/1.html',
      manifestXML: 'as7.xml',
      branchName: 'aster_as7_debian12',
      buildFolder: 'Aster_AS7_AS7-EVK_Debian 12_V2.1.0_4GB_emmc_download',
    })
    expect(rowProduct(row(), { retry: true })).toEqual({ ...p, modular: true, yoctoDownloadsPath: '/y' })
  })
})

describe('row buttons', () => {
  const shown = (fields) => rowButtons(row(fields)).map((b) => (b.disabled ? `(${b.name})` : b.name))

  it.each([
    ['download Success', { result: 'Success' }, ['flash', 'cve', 'release', 'delete']],
    ['download Idle', { result: 'Idle' }, ['flash', 'cve', 'release', 'delete']],
    ['download Failure', { result: 'Failure' }, ['view', 'retry', 'cve', 'release', 'delete']],
    ['download Processing', { result: 'Processing' }, ['view', 'stop', 'cve', 'release', '(delete)']],
    ['build Success', { source: 'build', result: 'Success' }, ['flash', 'delete']],
    ['build Failure', { source: 'build', result: 'Failure' }, ['view', 'retry', 'delete']],
    ['build Processing', { source: 'build', result: 'Processing' }, ['view', 'stop', '(delete)']],
    ['not enabled: only Delete acts', { result: 'Failure', enable: 0 }, ['(view)', '(retry)', '(cve)', '(release)', 'delete']],
    ['not enabled and processing', { result: 'Processing', enable: 0 }, ['(view)', '(stop)', '(cve)', '(release)', '(delete)']],
    ['no SBOM page', { sbom_url: '' }, ['flash', '(cve)', 'release', 'delete']],
    ['no release notes', { release_url: '' }, ['flash', 'cve', '(release)', 'delete']],
    ['an unknown status', { result: '' }, ['cve', 'release', 'delete']],
    ['interrupted: View and Retry act without an image', { result: 'Failure', enable: 0, interrupted: 1 }, ['view', 'retry', 'cve', 'release', 'delete']],
    ['interrupted and enabled', { result: 'Failure', interrupted: 1 }, ['view', 'retry', 'cve', 'release', 'delete']],
    ['the mark counts only on a failure', { result: 'Success', enable: 0, interrupted: 1 }, ['(flash)', '(cve)', '(release)', 'delete']],
    ['interrupted build', { source: 'build', result: 'Failure', enable: 0, interrupted: 1 }, ['view', 'retry', 'delete']],
  ])('%s', (_, fields, buttons) => {
    expect(shown(fields)).toEqual(buttons)
  })
})

describe('dimmed rows', () => {
  it.each([
    ['an image that is there', {}, false],
    ['an image that went missing', { enable: 0 }, true],
    ['an interrupted job', { enable: 0, result: 'Failure', interrupted: 1 }, false],
    ['a failure that was not interrupted', { enable: 0, result: 'Failure', interrupted: 0 }, true],
    ['a record of an older schema', { enable: 0, result: 'Failure', interrupted: undefined }, true],
  ])('%s', (_, fields, dimmed) => {
    expect(isDimmed(row(fields))).toBe(dimmed)
  })
})

describe('the token rule', () => {
  it.each([
    ['Rockchip build', { source: 'build', platform: 'Rockchip', system: 'Debian 12' }, true],
    ['Qualcomm LE build', { source: 'build', platform: 'Qualcomm', system: 'Yocto LE 1.0' }, true],
    ['Qualcomm without LE', { source: 'build', platform: 'Qualcomm', system: 'Ubuntu 22.04' }, false],
    ['"le" is not "LE"', { source: 'build', platform: 'Qualcomm', system: 'Debian Lemon' }, false],
    ['another platform whose system has LE', { source: 'build', platform: 'Aster', system: 'LE' }, false],
    ['a Rockchip download', { source: 'download', platform: 'Rockchip' }, false],
  ])('%s: %j', (_, fields, needed) => {
    expect(tokenNeeded(row(fields))).toBe(needed)
  })
})

describe('job calls of a row', () => {
  it('retry of a build: its channels, password, trimmed token and the product with modules', () => {
    const r = row({ source: 'build', build_folder: 'F_build' })
    expect(retryCall(r, 'pw', '  tok  ')).toEqual(['BuildImage', 'BUILD_STREAM_F_build', 'BUILD_LOG_STREAM_F_build', 'pw', 'tok', rowProduct(r, { retry: true })])
    expect(retryCall(r, 'pw', undefined)[4]).toBe('')
  })

  it('retry of a download: channels, archive name, marker, restart off (a partial continues), password, product', () => {
    const r = row({ build_folder: 'F_download' })
    expect(retryCall(r, 'pw')).toEqual([
      'DownloadImage',
      'DOWNLOAD_STREAM_F_download',
      'DOWNLOAD_LOG_STREAM_F_download',
      'img.tar.gz',
      'F_download.check',
      false,
      'pw',
      rowProduct(r, { retry: true }),
    ])
  })

  it('stop and delete, with their questions', () => {
    const build = row({ source: 'build', build_folder: 'B' })
    const download = row({ build_folder: 'D' })
    expect(stopCall(build)).toEqual(['CancelBuild', 'B'])
    expect(stopCall(download)).toEqual(['CancelDownload', 'D'])
    expect(deleteCall(download)).toEqual(['DeleteImage', 7, '/home/u/ws', 'D'])
    expect(confirmationKeys('stop', build)).toEqual(['dialog.cancel-build', 'dialog.cancel-build-note'])
    expect(confirmationKeys('stop', download)).toEqual(['dialog.cancel-download', 'dialog.cancel-download-note'])
    expect(confirmationKeys('delete', build)).toEqual(['dialog.delete-image', 'dialog.delete-image-note'])
  })
})

describe('row texts', () => {
  it.each([
    ['2gb', '2GB'],
    ['4GB', '4GB'],
    [' 512mb ', '512MB'],
    ['1.5gb', '1.5GB'],
    ['8gib', '8GiB'],
    ['unknown', 'unknown'],
    ['', ''],
  ])('memory %j reads %j', (given, shown) => {
    expect(memoryText(given)).toBe(shown)
  })

  it.each([
    ['emmc', [], 'eMMC'],
    ['sd', [], 'SD'],
    ['nvme', [], 'NVMe'],
    ['emmc', ['EMMC-Boot', 'eMMC'], 'eMMC'],
    ['spinor', ['SPI-NOR'], 'spinor'],
    ['qspi-x', ['QSPI-X'], 'QSPI-X'],
    ['eMMC', ['emmc', 'nvme'], 'eMMC'],
    ['emmc', ['emmc', 'nvme'], 'eMMC'],
  ])('storage %j (listed %j) reads %j', (given, list, shown) => {
    expect(storageText(given, list)).toBe(shown)
  })

  it.each([
    ['Success', 'overview.section.image.table.status.success'],
    ['Idle', 'overview.section.image.table.status.idle'],
    ['success', ''],
    ['Weird', ''],
  ])('status %j takes %j', (status, key) => {
    expect(statusKey(status)).toBe(key)
  })
})
