// Names of a job's folder, files and event channels, derived from the product record.
// The backend uses whatever names the page gives it, so these rules are the contract.

// "V1.2.0 (BETA)" -> "V1.2.0": the text before the first "(", trimmed.
export function bareRelease(label) {
  const text = label == null ? '' : String(label)
  const cut = text.indexOf('(')
  return (cut >= 0 ? text.slice(0, cut) : text).trim()
}

const field = (value) => (value == null ? '' : String(value))

export function buildFolderName(p) {
  return [p.platform, p.chipSetName, p.boardName, p.systemVersion, bareRelease(p.distroVersion), p.RAMSize]
    .map(field)
    .join('_') + '_build'
}

// Without a storage type the storage part and its separator are left out.
export function downloadFolderName(p) {
  const parts = [p.platform, p.chipSetName, p.boardName, p.systemVersion, bareRelease(p.distroVersion), p.RAMSize]
  if (field(p.storageType) !== '') parts.push(p.storageType)
  return parts.map(field).join('_') + '_download'
}

export function directFlashFolderName(p) {
  return [p.platform, p.chipSetName, p.boardName, p.systemVersion].map(field).join('_') + '_all_all'
}

export const markerFileName = (folder) => `${folder}.check`
export const jobLogFileName = (folder) => `${folder}.log`
export const containerLogFileName = (folder) => `${folder}_docker.log`
export const flashLogFileName = (folder) => `${folder}_flash.log`
export const buildResultFileName = (folder) => `${folder}.json`

export const folderPath = (base, folder) => `${base}/${folder}`

// The progress and log channels of a job of `kind` (its event prefix) on a folder.
export const jobChannels = (kind, folder) => ({ progress: `${kind}_STREAM_${folder}`, log: `${kind}_LOG_STREAM_${folder}` })

export const buildProgressChannel = (folder) => jobChannels('BUILD', folder).progress
export const buildLogChannel = (folder) => jobChannels('BUILD', folder).log
export const containerTerminalLogChannel = (folder) => jobChannels('EXECUTE_DOCKER', folder).log
export const downloadProgressChannel = (folder) => jobChannels('DOWNLOAD', folder).progress
export const downloadLogChannel = (folder) => jobChannels('DOWNLOAD', folder).log

export const CHANNELS = Object.freeze({
  DOCKER_DETECTION: 'DOCKER_DETECTION_STREAM_CHANNEL',
  DETECTION: 'DETECTION_STREAM_CHANNEL',
  DETECTION_RD: 'DETECTION_RD_STREAM_CHANNEL',
  FLASH: 'FLASH_STREAM_CHANNEL',
  FLASH_LOG: 'FLASH_LOG_STREAM_CHANNEL',
  DOWNLOADS_CACHE: 'DOWNLOAD_STREAM_DOWNLOADS_CHANNEL',
})

// Last "/"-separated part of an address (the image file name of a download).
export function lastPathPart(url) {
  const text = field(url)
  return text.slice(text.lastIndexOf('/') + 1)
}
