import { describe, expect, it } from 'vitest'
import {
  cacheAvailable,
  applyCacheEvent,
  cacheButton,
  emptyCache,
  estimateHours,
  keepsCacheOnCancel,
  readLocatorOutput,
  rejectionMessage,
} from './downloadsCache'

const URL_LINE = '[URL] Yocto downloads url at: http://127.0.0.1:9/blob/yocto/kirkstone/yocto-downloads-kirkstone.tar.gz?sv=2024&sig=a%2Fb'
const SIZE_LINE = '[INFO] The compressed file size of yocto downloads is 40GB'
const MD5_LINE = '[MD5] The md5sum of this file: 0123456789abcdef0123456789abcdef'

describe('locator output', () => {
  it('reads address, file name without the query, size and digest, with CR LF line ends', () => {
    const out = ['Fetching the package index ...', URL_LINE, SIZE_LINE, MD5_LINE, 'done', ''].join('\r\n')
    expect(readLocatorOutput(out)).toEqual({
      kind: 'ok',
      url: 'http://127.0.0.1:9/blob/yocto/kirkstone/yocto-downloads-kirkstone.tar.gz?sv=2024&sig=a%2Fb',
      fileName: 'yocto-downloads-kirkstone.tar.gz',
      sizeText: '40GB',
      sizeGB: 40,
      md5: '0123456789abcdef0123456789abcdef',
    })
  })

  it('keeps a query with slashes out of the file name', () => {
    const out = `[URL] Yocto downloads url at: http://h/blob/y/pkg.tar.gz?path=/a/b\n${SIZE_LINE}`
    expect(readLocatorOutput(out)).toMatchObject({ kind: 'ok', fileName: 'pkg.tar.gz', md5: '' })
  })

  it.each([
    ['a tag without its phrase', `${URL_LINE}\n[INFO] something else\n${MD5_LINE}`],
    ['[URL] without its phrase', `[URL] http://h/x.tar.gz\n${SIZE_LINE}`],
    ['no address', `${SIZE_LINE}\n${MD5_LINE}`],
    ['no size', `${URL_LINE}\n${MD5_LINE}`],
    ['a size without a number', `${URL_LINE}\n[INFO] The compressed file size of yocto downloads is unknown`],
    ['an address ending in "/"', `[URL] Yocto downloads url at: http://h/blob/\n${SIZE_LINE}`],
    ['nothing at all', ''],
  ])('%s is a format error', (_, out) => {
    expect(readLocatorOutput(out)).toEqual({ kind: 'format-error' })
  })

  it('reports the locator\'s error text, cleaned of line ends', () => {
    expect(readLocatorOutput(`starting\n[ERROR] Manifest not found: x.xml\r\n`)).toEqual({ kind: 'error', text: 'Manifest not found: x.xml' })
    expect(readLocatorOutput(`${URL_LINE}\n${SIZE_LINE}\n[ERROR] package withdrawn`)).toEqual({ kind: 'error', text: 'package withdrawn' })
  })

  it('handles a line by the first tag in the order URL, INFO, MD5, ERROR', () => {
    // The line carries [INFO] and [ERROR]; as an [INFO] line it lacks its phrase.
    expect(readLocatorOutput(`${URL_LINE}\n[ERROR] [INFO] broken`)).toEqual({ kind: 'format-error' })
  })
})

describe('estimate', () => {
  it.each([
    [40, 4.55],
    [38, 4.32],
    [1, 0.11],
    [0, 0],
  ])('%i GB at 20 Mbps takes %d hours', (gb, hours) => {
    expect(estimateHours(gb)).toBe(hours)
  })
})

describe('rejection message', () => {
  it.each([
    [
      'failed to download azure files: bad status code: 404, body: {"message": "The item \'/yocto_downloads_url.sh\' could not be found.", "typeKey": "X"}',
      "The item '/yocto_downloads_url.sh' could not be found.",
    ],
    ['x body: {"message":"a } b"} trailing words', 'a } b'],
    ['request failed: connection refused', ''],
    ['body: not json', ''],
    ['body: {"other": 1}', ''],
  ])('%s -> %j', (text, message) => {
    expect(rejectionMessage(text)).toBe(message)
  })
})

describe('cache state in the dialog', () => {
  it('follows the progress records of the download', () => {
    let cache = { ...emptyCache(), mode: 'downloads', dir: '/c', state: 1 }
    cache = applyCacheEvent(cache, JSON.stringify({ message: '2.00 MB/s, 1.0 GB downloaded, 3.0 mins left', status: 'Processing', percent: 42.7, current: 0, size: 0 }))
    expect(cache).toMatchObject({ state: 1, percent: 42, message: '2.00 MB/s, 1.0 GB downloaded, 3.0 mins left' })
    expect(applyCacheEvent(cache, '{"message":"Download completed","status":"Success","percent":100}')).toMatchObject({ state: 3, percent: 100 })
    expect(applyCacheEvent(cache, '{"message":"Download cancelled","status":"Failed","percent":42}')).toMatchObject({ state: 2, message: 'Download cancelled' })
    expect(applyCacheEvent(cache, 'not json')).toBe(cache)
  })

  it.each([
    ['default', 0, 'confirm'],
    ['default', 3, 'confirm'],
    ['downloads', 0, 'start'],
    ['downloads', 1, 'busy'],
    ['downloads', 2, 'restart'],
    ['downloads', 3, 'complete'],
  ])('mode %s, state %i offers %s', (mode, state, button) => {
    expect(cacheButton({ ...emptyCache(), mode, state })).toBe(button)
  })

  it.each([
    [0, '/c', false],
    [2, '/c', false],
    [3, '/c', true],
    [3, '', false],
  ])('cancelling in state %i with directory %j keeps it: %s', (state, dir, kept) => {
    expect(keepsCacheOnCancel({ ...emptyCache(), mode: 'downloads', state, dir })).toBe(kept)
  })
})

describe('the cache row', () => {
  const cache = (fields) => ({ mode: 'default', dir: '', state: 0, percent: 0, message: '', fileName: '', ...fields })
  it.each([
    ['nothing chosen', cache({}), false],
    ['Pre-download picked, no folder yet', cache({ mode: 'downloads' }), false],
    ['a folder chosen without a cache in it', cache({ mode: 'downloads', dir: '/c' }), false],
    ['a download under way', cache({ mode: 'downloads', dir: '/c', state: 1 }), false],
    ['a download that failed', cache({ mode: 'downloads', dir: '/c', state: 2 }), false],
    ['a complete cache chosen or downloaded', cache({ mode: 'downloads', dir: '/c', state: 3 }), true],
    ['complete, yet the mode went back to default', cache({ dir: '/c', state: 3 }), false],
  ])('%s: available is %s', (_, c, available) => {
    expect(cacheAvailable(c)).toBe(available)
  })
})
