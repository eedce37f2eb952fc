import { describe, expect, it } from 'vitest'
import { assembleProduct, directFlashManifest, nextRouteFor } from './productRecord'
import { createSelectionState } from './selection'
import { emptyProduct } from '../store'

// A selection as the cascade leaves it: Aster AS7 AS7-EVK Yocto, V1.10.0, 2GB, SD.
function chosen() {
  const state = createSelectionState()
  const set = (key, value, entries = []) => Object.assign(state.levels[key], { value, entries })
  set('platform', 'Aster')
  set('chipset', 'AS7')
  set('board', 'AS7-EVK')
  set('system', 'Yocto 4.0 Kirkstone')
  set('release', 'V1.10.0 (BETA)')
  set('ram', '2GB')
  set('storage', 'SD', [{ type: 'eMMC' }, { type: 'SD' }])
  Object.assign(state, {
    manifest: 'as7_evk_kirkstone_2g.xml',
    branch: 'aster_as7_yocto',
    urls: { download: 'http://b/img.tar.gz', checksum: 'http://b/img.tar.gz.md5', sbom: 'http://p/sbom', release: 'http://p/rel' },
    modular: true,
    tokenRequired: true,
    workspace: '/home/u/ws',
    flashDir: '/media/images',
    cache: { mode: 'downloads', dir: '/cache', state: 3, percent: 100, message: '', fileName: 'c.tar.gz' },
  })
  return state
}

const common = {
  platform: 'Aster',
  chipSetName: 'AS7',
  boardName: 'AS7-EVK',
  systemVersion: 'Yocto 4.0 Kirkstone',
  storageType: 'sd',
  storageTypeList: ['emmc', 'sd'],
  sbomURL: 'http://p/sbom',
  releaseURL: 'http://p/rel',
  branchName: 'aster_as7_yocto',
  yoctoDownloadsPath: '/cache',
  modular: true,
  tokenRequired: true,
}

describe('product record', () => {
  it('for "flash" carries the image addresses and the workspace', () => {
    expect(assembleProduct(chosen(), 'flash')).toEqual({
      ...emptyProduct(),
      ...common,
      distroVersion: 'V1.10.0',
      RAMSize: '2gb',
      workspace: '/home/u/ws',
      downloadURL: 'http://b/img.tar.gz',
      checksumURL: 'http://b/img.tar.gz.md5',
      manifestXML: 'as7_evk_kirkstone_2g.xml',
    })
  })

  it.each(['build', 'custom-build'])('for "%s" leaves the image addresses out', (action) => {
    expect(assembleProduct(chosen(), action)).toEqual({
      ...emptyProduct(),
      ...common,
      distroVersion: 'V1.10.0',
      RAMSize: '2gb',
      workspace: '/home/u/ws',
      manifestXML: 'as7_evk_kirkstone_2g.xml',
    })
  })

  it('for "direct-flash" serves all releases and RAM sizes from the flash directory', () => {
    expect(assembleProduct(chosen(), 'direct-flash')).toEqual({
      ...emptyProduct(),
      ...common,
      distroVersion: 'all',
      RAMSize: 'all',
      flashDir: '/media/images',
      manifestXML: 'as7_evk_all_2g.xml',
      buildFolder: 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_all_all',
    })
  })

  it('carries the cache directory only while a cache is chosen', () => {
    const state = chosen()
    state.cache.mode = 'default'
    expect(assembleProduct(state, 'build').yoctoDownloadsPath).toBe('')
  })

  it.each([
    ['imx8_ref.xml', 'imx8_ref.xml'],
    ['as7_evk_kirkstone_2g.xml', 'as7_evk_all_2g.xml'],
    ['a_b_c.xml', 'a_b_all'],
    ['plain.xml', 'plain.xml'],
    ['', ''],
  ])('direct-flash manifest %s -> %s', (manifest, expected) => {
    expect(directFlashManifest(manifest)).toBe(expected)
  })

  it.each([
    ['flash', 'download'],
    ['build', 'build'],
    ['custom-build', 'modules'],
    ['direct-flash', 'flash'],
  ])('Continue for %s leads to %s', (action, route) => {
    expect(nextRouteFor(action)).toBe(route)
  })
})
