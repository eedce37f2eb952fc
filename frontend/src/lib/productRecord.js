// The product record that product selection commits for each action.
import { emptyProduct } from '../store'
import { bareRelease, directFlashFolderName } from './naming'
import { cachePathForRecord } from './downloadsCache'
import { downloadsImage, flashesFile, flowOf, routeAfter } from './flows'

const lower = (v) => (v == null ? '' : String(v)).toLowerCase()

// A direct flash serves every release: the manifest's third "_" part becomes "all"
// (when there are more than two parts).
export function directFlashManifest(manifest) {
  const parts = String(manifest ?? '').split('_')
  if (parts.length <= 2) return String(manifest ?? '')
  parts[2] = 'all'
  return parts.join('_')
}

// `state` is product selection's state (see selection.js).
export function assembleProduct(state, action) {
  const v = (key) => state.levels[key].value
  const direct = flashesFile(action)
  const flash = downloadsImage(action)
  const record = {
    ...emptyProduct(),
    platform: v('platform'),
    chipSetName: v('chipset'),
    boardName: v('board'),
    systemVersion: v('system'),
    distroVersion: direct ? 'all' : bareRelease(v('release')),
    RAMSize: direct ? 'all' : lower(v('ram')),
    storageType: lower(v('storage')),
    storageTypeList: state.levels.storage.entries.map((entry) => lower(entry?.type)),
    workspace: direct ? '' : state.workspace,
    flashDir: direct ? state.flashDir : '',
    downloadURL: flash ? state.urls.download : '',
    checksumURL: flash ? state.urls.checksum : '',
    sbomURL: state.urls.sbom,
    releaseURL: state.urls.release,
    manifestXML: direct ? directFlashManifest(state.manifest) : state.manifest,
    branchName: state.branch,
    yoctoDownloadsPath: cachePathForRecord(state.cache),
    modular: state.modular === true,
    tokenRequired: state.tokenRequired === true,
  }
  record.buildFolder = direct ? directFlashFolderName(record) : ''
  return record
}

// Where Continue leads: the step after product selection.
export function nextRouteFor(action) {
  return routeAfter(flowOf(action), 'environment')
}
