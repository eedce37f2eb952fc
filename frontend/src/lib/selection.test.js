import { describe, expect, it, vi } from 'vitest'
import {
  continueBarred,
  continueCheck,
  createCascade,
  createSelectionState,
  devOnlyWarning,
  installedMarkers,
  selectorDisabled,
} from './selection'
import { emptyProduct } from '../store'
import { catalogue } from '../test/catalogue'

function harness({ action = 'flash', product = emptyProduct(), workspace = '/ws', modular = false, downloads = null } = {}) {
  const state = createSelectionState()
  state.workspace = workspace
  const ctx = {
    action: vi.fn(() => ctx.current),
    current: action,
    setAction: vi.fn((a) => (ctx.current = a)),
    preferred: () => product,
    downloadsPath: vi.fn(async () => downloads),
    modularDefault: vi.fn(async () => modular),
    installed: vi.fn(async (ws, names) => names.map((n) => n.endsWith('_2gb_build.check') || n.endsWith('_sd_download.check'))),
  }
  const cascade = createCascade(state, ctx)
  return { state, ctx, cascade }
}

const values = (state) => Object.fromEntries(Object.entries(state.levels).map(([k, l]) => [k, l.value]))
const names = (level) => level.options.map((o) => o.name)

describe('automatic choice and the cascade', () => {
  it('skips a locked first platform and locked chipsets, and walks down to a storage type', async () => {
    const { state, cascade } = harness()
    await cascade.load(catalogue())
    expect(values(state)).toEqual({
      platform: 'Aster',
      chipset: 'AS7',
      board: 'AS7-EVK',
      system: 'Yocto 4.0 Kirkstone',
      release: 'V1.10.0 (BETA)',
      ram: '2GB',
      storage: 'eMMC',
    })
    expect(state.levels.platform.options[0]).toEqual({ name: 'Dune', installed: false, disabled: true })
    expect(state.branch).toBe('aster_yocto')
    expect(state.manifest).toBe('v110_2g.xml')
    expect(state.urls.download).toBe('http://blobs/eMMC.tar.gz')
    expect(continueBarred(state)).toBe(false)
  })

  it('offers releases LATEST first in numeric order for builds, and drops LATEST for "flash"', async () => {
    const build = harness({ action: 'build' })
    await build.cascade.load(catalogue())
    expect(names(build.state.levels.release)).toEqual(['LATEST', 'V1.10.0 (BETA)', 'V1.2.3 (ALPHA)', 'V1.0.0 (GA)'])
    expect(build.state.levels.release.value).toBe('LATEST')

    const flash = harness({ action: 'flash' })
    await flash.cascade.load(catalogue())
    expect(names(flash.state.levels.release)).toEqual(['V1.10.0 (BETA)', 'V1.2.3 (ALPHA)', 'V1.0.0 (GA)'])
  })

  it('with all platforms locked: nothing chosen, selector disabled, continuing barred', async () => {
    const doc = catalogue()
    doc.platform.forEach((p) => (p.lock = true))
    const { state, cascade } = harness()
    await cascade.load(doc)
    expect(values(state)).toEqual({ platform: '', chipset: '', board: '', system: '', release: '', ram: '', storage: '' })
    expect(state.levels.platform.none).toBe(true)
    expect(state.levels.platform.options).toHaveLength(4)
    expect(selectorDisabled(state, 'platform')).toBe(true)
    expect(continueBarred(state)).toBe(true)
  })

  it('bars continuing and disables all four locking selectors under the catalogue-wide lock', async () => {
    const doc = catalogue()
    doc.lock = true
    const { state, cascade } = harness()
    await cascade.load(doc)
    expect(continueBarred(state)).toBe(true)
    for (const key of ['platform', 'chipset', 'board', 'system']) expect(selectorDisabled(state, key)).toBe(true)
    expect(selectorDisabled(state, 'release')).toBe(false)
  })

  it('flags a board whose systems are all locked as none available', async () => {
    const { state, cascade } = harness()
    await cascade.load(catalogue())
    await cascade.choose('platform', 'Cobalt')
    expect(values(state)).toMatchObject({ platform: 'Cobalt', chipset: 'CB1', board: 'CB1-Gateway', system: '', release: '' })
    expect(state.levels.system.none).toBe(true)
    expect(names(state.levels.system)).toEqual(['OpenWrt'])
    expect(continueBarred(state)).toBe(true)
    // Back to a platform with choices clears the flag.
    await cascade.choose('platform', 'Aster')
    expect(continueBarred(state)).toBe(false)
  })

  it('restores an earlier record, but takes the first enabled chipset when the recorded one is now locked', async () => {
    const product = { ...emptyProduct(), platform: 'Aster', chipSetName: 'AS9', boardName: 'AS7-EVK', systemVersion: 'Debian 12', distroVersion: 'V2.1.0', RAMSize: '8gb', storageType: 'usb' }
    const { state, cascade } = harness({ product })
    await cascade.load(catalogue())
    expect(values(state)).toEqual({
      platform: 'Aster',
      chipset: 'AS7',
      board: 'AS7-EVK',
      system: 'Debian 12',
      release: 'V2.1.0 (BETA)',
      ram: '8GB',
      storage: 'USB',
    })
    expect(state.tokenRequired).toBe(true)
  })

  it('for "flash", a system whose only release is LATEST offers no release and leaves RAM, storage and manifest empty', async () => {
    const { state, cascade } = harness()
    await cascade.load(catalogue())
    await cascade.choose('platform', 'Birch')
    expect(values(state)).toMatchObject({ system: 'Debian 12', release: '', ram: '', storage: '' })
    expect(state.levels.release.options).toEqual([])
    expect(state.manifest).toBe('')
    expect(state.urls.download).toBe('')
    // Continue says why there is nothing to download, not that a manifest is empty.
    expect(await continueCheck(state, 'flash', async () => true)).toBe('environment.error-build-only')
    // Another system with releases to download clears it.
    await cascade.choose('platform', 'Aster')
    expect(state.buildOnly).toBe(false)
    expect(await continueCheck(state, 'flash', async () => true)).toBe('')
  })

  it('for a build, the same system offers LATEST and Continue has no build-only refusal', async () => {
    const { state, cascade } = harness({ action: 'build' })
    await cascade.load(catalogue())
    await cascade.choose('platform', 'Birch')
    expect(values(state)).toMatchObject({ system: 'Debian 12', release: 'LATEST' })
    expect(state.buildOnly).toBe(false)
    expect(await continueCheck(state, 'build', async () => true)).not.toBe('environment.error-build-only')
  })

  it('a system without releases leaves every level below empty and the token flag false', async () => {
    const { state, cascade } = harness()
    await cascade.load(catalogue())
    await cascade.choose('platform', 'Birch')
    await cascade.choose('system', 'Bare')
    expect(values(state)).toMatchObject({ system: 'Bare', release: '', ram: '', storage: '' })
    expect(state.tokenRequired).toBe(false)
  })

  it('a build-only release has no RAM sizes: RAM, storage, manifest and addresses are cleared', async () => {
    const { state, cascade } = harness({ action: 'build' })
    await cascade.load(catalogue())
    expect(state.manifest).toBe('latest_2g.xml')
    await cascade.choose('release', 'V1.0.0 (GA)')
    expect(values(state)).toMatchObject({ release: 'V1.0.0 (GA)', ram: '', storage: '' })
    expect(state.manifest).toBe('')
    expect(state.urls).toEqual({ download: '', checksum: '', sbom: '', release: '' })
  })

  it('takes the manifest of the build RAM entry named like the chosen RAM size', async () => {
    const { state, cascade } = harness({ action: 'build' })
    await cascade.load(catalogue())
    await cascade.choose('ram', '4GB')
    expect(state.manifest).toBe('latest_4g.xml')
    expect(state.levels.storage.value).toBe('eMMC')
  })

  it('ignores a disabled option', async () => {
    const { state, cascade } = harness()
    await cascade.load(catalogue())
    await cascade.choose('platform', 'Dune')
    expect(state.levels.platform.value).toBe('Aster')
  })
})

describe('the modular check', () => {
  it('turns a build into a custom build when the branch has a default module list, and back', async () => {
    const h = harness({ action: 'build', modular: true })
    await h.cascade.load(catalogue())
    expect(h.ctx.modularDefault).toHaveBeenLastCalledWith('Aster', 'aster_yocto')
    expect(h.ctx.setAction).toHaveBeenLastCalledWith('custom-build')
    expect(h.state.modular).toBe(true)

    h.ctx.modularDefault.mockResolvedValue(false)
    await h.cascade.choose('storage', 'SD')
    expect(h.ctx.setAction).toHaveBeenLastCalledWith('build')
    expect(h.state.modular).toBe(false)

    // Another RAM size runs it again.
    h.ctx.modularDefault.mockResolvedValue(true)
    await h.cascade.choose('ram', '4GB')
    expect(h.ctx.current).toBe('custom-build')
  })

  it('does not run for "flash"', async () => {
    const h = harness({ action: 'flash', modular: true })
    await h.cascade.load(catalogue())
    expect(h.ctx.modularDefault).not.toHaveBeenCalled()
    expect(h.ctx.setAction).not.toHaveBeenCalled()
  })

  it('an answer for a storage choice that was replaced meanwhile does not decide', async () => {
    const h = harness({ action: 'build' })
    await h.cascade.load(catalogue())
    let answerFirst
    h.ctx.modularDefault.mockImplementationOnce(() => new Promise((r) => (answerFirst = r)))
    h.ctx.modularDefault.mockResolvedValueOnce(false)
    const first = h.cascade.choose('storage', 'SD')
    await h.cascade.choose('storage', 'eMMC')
    answerFirst(true)
    await first
    expect(h.ctx.current).toBe('build')
    expect(h.state.modular).toBe(false)
  })
})

describe('the source-downloads cache of a Yocto system', () => {
  it('is complete at once when the store knows a path, and the system name goes to the call', async () => {
    const h = harness({ action: 'build', downloads: { downloads_path: '/cache/k', filename: 'k.tar.gz' } })
    await h.cascade.load(catalogue())
    expect(h.ctx.downloadsPath).toHaveBeenCalledWith('Yocto 4.0 Kirkstone')
    expect(h.state.yocto).toBe(true)
    expect(h.state.cache).toEqual({ mode: 'downloads', dir: '/cache/k', fileName: 'k.tar.gz', state: 3, percent: 100, message: 'Download completed' })
  })

  it('is reset for a system that is not Yocto, and for an empty path', async () => {
    const h = harness({ action: 'build', downloads: { downloads_path: '', filename: '' } })
    await h.cascade.load(catalogue())
    expect(h.state.cache.mode).toBe('default')
    h.ctx.downloadsPath.mockResolvedValue({ downloads_path: '/cache/k', filename: 'k' })
    await h.cascade.choose('system', 'Debian 12')
    expect(h.ctx.downloadsPath).toHaveBeenCalledTimes(1)
    expect(h.state.yocto).toBe(false)
    expect(h.state.cache).toEqual({ mode: 'default', dir: '', state: 0, percent: 0, message: '', fileName: '' })
  })

  it('a late answer for a system the user has left changes nothing', async () => {
    const h = harness({ action: 'build' })
    await h.cascade.load(catalogue())
    let answer
    h.ctx.downloadsPath.mockImplementationOnce(() => new Promise((r) => (answer = r)))
    const yocto = h.cascade.choose('system', 'Yocto 4.0 Kirkstone')
    await Promise.resolve()
    await h.cascade.choose('system', 'Debian 12')
    answer({ downloads_path: '/late', filename: 'late' })
    await yocto
    expect(h.state.levels.system.value).toBe('Debian 12')
    expect(h.state.cache.dir).toBe('')
    expect(h.state.branch).toBe('aster_debian')
    expect(h.state.levels.release.value).toBe('V2.1.0 (BETA)')
  })
})

describe('installed marks', () => {
  it('names one download marker per storage option for "flash" and marks them in order', async () => {
    const h = harness({ action: 'flash' })
    await h.cascade.load(catalogue())
    await Promise.resolve()
    const { names: markers } = installedMarkers(h.state, 'flash')
    expect(markers).toEqual([
      'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_emmc_download.check',
      'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_sd_download.check',
    ])
    expect(h.ctx.installed).toHaveBeenLastCalledWith('/ws', markers)
    await vi.waitFor(() => expect(h.state.levels.storage.options.map((o) => o.installed)).toEqual([false, true]))
  })

  it('names one build marker per RAM option for the build flows', async () => {
    const h = harness({ action: 'build' })
    await h.cascade.load(catalogue())
    expect(installedMarkers(h.state, 'custom-build').names).toEqual([
      'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_LATEST_2gb_build.check',
      'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_LATEST_4gb_build.check',
    ])
    await vi.waitFor(() => expect(h.state.levels.ram.options.map((o) => o.installed)).toEqual([true, false]))
  })

  it('uses only the answer to the latest request', async () => {
    const h = harness({ action: 'flash' })
    await h.cascade.load(catalogue())
    let older
    h.ctx.installed.mockImplementationOnce(() => new Promise((r) => (older = r)))
    h.ctx.installed.mockResolvedValueOnce([false, false])
    const first = h.cascade.refreshInstalled()
    await h.cascade.refreshInstalled()
    older([true, true])
    await first
    expect(h.state.levels.storage.options.map((o) => o.installed)).toEqual([false, false])
  })

  it('asks nothing without a workspace', async () => {
    const h = harness({ action: 'flash', workspace: '' })
    await h.cascade.load(catalogue())
    expect(h.ctx.installed).not.toHaveBeenCalled()
  })
})

describe('reselection', () => {
  it('selects anew from the platform by the preferred names of a newer record', async () => {
    let product = emptyProduct()
    const state = createSelectionState()
    const cascade = createCascade(state, {
      action: () => 'flash',
      setAction: () => {},
      preferred: () => product,
      downloadsPath: async () => null,
      modularDefault: async () => false,
      installed: async () => null,
    })
    await cascade.load(catalogue())
    await cascade.choose('platform', 'Birch')
    product = { ...emptyProduct(), platform: 'Aster', chipSetName: 'AS7', boardName: 'AS7-EVK', systemVersion: 'Yocto 4.0 Kirkstone', distroVersion: 'V1.2.3', RAMSize: '2gb', storageType: 'sd' }
    await cascade.reselect()
    expect(values(state)).toMatchObject({ platform: 'Aster', release: 'V1.2.3 (ALPHA)', ram: '2GB', storage: 'SD' })
    expect(state.urls.sbom).toBe('')
  })
})

describe('Continue', () => {
  const ready = async (action) => {
    const h = harness({ action })
    await h.cascade.load(catalogue())
    return h.state
  }

  it.each([
    ['flash', { workspace: '' }, 'environment.error-workspace'],
    ['flash', { workspace: '/nope' }, 'environment.error-workspace-no-permission'],
    ['direct-flash', { flashDir: '' }, 'environment.error-flash-path'],
    ['direct-flash', { flashDir: '/nope' }, 'environment.error-flash-path-no-permission'],
    ['build', { manifest: '' }, 'environment.error-manifest'],
    ['build', { branch: '' }, 'environment.error-branch-name'],
    ['flash', { urls: { download: '' } }, 'environment.error-download-url'],
    ['build', { urls: { download: '' } }, ''],
    ['flash', {}, ''],
    ['direct-flash', { flashDir: '/flash', workspace: '' }, ''],
  ])('%s with %j fails with %j', async (action, change, expected) => {
    const state = await ready(action === 'direct-flash' ? 'flash' : action)
    Object.assign(state, change)
    const validate = vi.fn(async (dir) => dir !== '/nope')
    expect(await continueCheck(state, action, validate)).toBe(expected)
  })

  it('checks the directory before the manifest', async () => {
    const state = await ready('flash')
    state.manifest = ''
    expect(await continueCheck(state, 'flash', async () => false)).toBe('environment.error-workspace-no-permission')
  })
})

describe('development-only warning', () => {
  const gui = {
    image_dev_only: {
      ubuntu: { 'en-US': 'Ubuntu is for development.', 'ja-JP': 'ubuntu ja' },
      scarthgap: { 'en-US': 'Scarthgap preview.' },
      yocto: { 'ko-KR': 'yocto ko' },
    },
  }
  it.each([
    ['Ubuntu 22.04 Desktop', 'en-US', 'Ubuntu is for development.'],
    ['UBUNTU', 'ja-JP', 'ubuntu ja'],
    ['Ubuntu 22.04', 'ko-KR', ''],
    ['Yocto 5.0 Scarthgap', 'en-US', 'Scarthgap preview.'],
    ['Yocto 5.0 Scarthgap', 'ko-KR', 'yocto ko'],
    ['Debian 12', 'en-US', ''],
    // Codes without a catalogue: the page shows English, so does the warning.
    ['Ubuntu 22.04', 'de-DE', 'Ubuntu is for development.'],
    ['Ubuntu 22.04', 'C', 'Ubuntu is for development.'],
    ['Yocto 5.0 Scarthgap', '', 'Scarthgap preview.'],
  ])('%s in %s: %j', (system, locale, text) => {
    expect(devOnlyWarning(gui, system, locale)).toBe(text)
  })

  it('is empty without settings', () => {
    expect(devOnlyWarning(null, 'Ubuntu', 'en-US')).toBe('')
    expect(devOnlyWarning({}, 'Ubuntu', 'en-US')).toBe('')
  })
})
