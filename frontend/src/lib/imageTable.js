// The dashboard's table of image records: its query state, the arguments of the
// list call, how an answer becomes rows and a page count, sorting, paging, and
// what each row offers.
import { buildLogChannel, buildProgressChannel, downloadLogChannel, downloadProgressChannel, lastPathPart, markerFileName } from './naming'

export const PAGE_SIZES = Object.freeze([3, 5])
export const SEARCH_COLUMNS = Object.freeze(['platform', 'chipset', 'boardname', 'system', 'distro'])
export const SORT_COLUMNS = Object.freeze(['platform', 'chipset', 'boardname', 'system', 'memory', 'storage', 'source', 'progress', 'result'])
export const SOURCES = Object.freeze(['', 'download', 'build'])
export const STATUSES = Object.freeze(['', 'Success', 'Processing', 'Failure', 'Idle'])

export function initialQuery() {
  return { page: 1, pageSize: 5, pageCount: 1, keyword: '', source: '', status: '', sortColumn: '', sortOrder: '' }
}

// The arguments of GetBspImageList, in order.
export function listArguments(q) {
  const filterColumns = []
  const filterValues = []
  if (q.source !== '') {
    filterColumns.push('source')
    filterValues.push(q.source)
  }
  if (q.status !== '') {
    filterColumns.push('result')
    filterValues.push(q.status)
  }
  return [q.page, Math.trunc(q.pageSize), filterColumns, filterValues, [...SEARCH_COLUMNS], String(q.keyword ?? '').trim(), q.sortColumn, q.sortOrder]
}

// A click on a heading: the same column moves ASC -> DESC -> "" -> ASC, another
// column starts at ASC.
export function nextSort(q, column) {
  if (q.sortColumn !== column) return { sortColumn: column, sortOrder: 'ASC' }
  const next = { ASC: 'DESC', DESC: '', '': 'ASC' }[q.sortOrder] ?? 'ASC'
  return { sortColumn: column, sortOrder: next }
}

// "up", "down" or "" for a heading.
export function sortArrow(q, column) {
  if (q.sortColumn !== column) return ''
  return q.sortOrder === 'ASC' ? 'up' : q.sortOrder === 'DESC' ? 'down' : ''
}

export const pageCountFor = (total, pageSize) => Math.ceil(total / pageSize)

// Whether a page number may be gone to (below 1 and past the count are ignored).
export const canGoTo = (q, page) => Number.isInteger(page) && page >= 1 && page <= q.pageCount

// Reads a list answer. Answers null when the table is to stay as it was (not JSON,
// not an object); otherwise { rows } with the records in answer order and, when the
// total is a count other than 0, the new pageCount. The backend answers a page
// past the end with `data` null and the full total, so the count follows the total
// whether or not the page holds rows (page 2 of 1 after a narrowing filter).
export function readListAnswer(text, pageSize) {
  let answer
  try {
    answer = typeof text === 'string' ? JSON.parse(text) : text
  } catch {
    return null
  }
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) return null
  const rows = Array.isArray(answer.data) ? answer.data.filter((r) => r !== null && typeof r === 'object').map(rowFromRecord) : []
  const total = answer.total == null ? 0 : Number(answer.total)
  if (Number.isFinite(total) && total > 0) return { rows, pageCount: pageCountFor(total, pageSize) }
  return { rows }
}

const text = (v) => (v == null ? '' : String(v))

// Storage names as the catalogue writes them; records carry them lower-cased.
const STORAGE_NAMES = Object.freeze({ emmc: 'eMMC', sd: 'SD', usb: 'USB', nvme: 'NVMe', ufs: 'UFS', ssd: 'SSD', qspi: 'QSPI', nand: 'NAND' })

// "2gb" as the catalogue writes it: "2GB".
export function memoryText(memory) {
  const m = /^\s*(\d+(?:\.\d+)?)\s*([kmgt]i?b)\s*$/i.exec(text(memory))
  return m ? `${m[1]}${m[2].toUpperCase().replace('IB', 'iB')}` : text(memory)
}

// "emmc" as the catalogue writes it ("eMMC"): the record's own list of storage
// names first where it keeps their case, then the names the catalogue uses.
export function storageText(storage, storageList = []) {
  const word = text(storage)
  const same = (name) => name.toLowerCase() === word.toLowerCase()
  // A listed name lower-cased like the record says nothing about how it is written.
  const listed = storageList.find((name) => same(name) && name !== name.toLowerCase())
  return listed ?? STORAGE_NAMES[word.toLowerCase()] ?? (word === word.toLowerCase() ? storageList.find(same) ?? word : word)
}

// The catalogue key of a status word; a word it does not know is shown as it is.
export const STATUS_WORDS = Object.freeze(['Success', 'Processing', 'Failure', 'Idle'])
export const statusKey = (status) => (STATUS_WORDS.includes(status) ? `overview.section.image.table.status.${status.toLowerCase()}` : '')

export function rowFromRecord(r) {
  const storageList = text(r.storage_list)
  return {
    id: r.iid,
    platform: text(r.platform),
    chipset: text(r.chipset),
    boardname: text(r.boardname),
    system: text(r.system),
    distro: text(r.distro),
    version: `${text(r.system)} / ${text(r.distro)}`,
    memory: text(r.memory),
    storage: text(r.storage),
    storageList: storageList === '' ? [] : storageList.split(','),
    path: text(r.workspace),
    downloadURL: text(r.download_url),
    checksumURL: text(r.checksum_url),
    sbomURL: text(r.sbom_url),
    releaseURL: text(r.release_url),
    manifestXML: text(r.manifest_xml),
    branchName: text(r.branch_name),
    buildFolder: text(r.build_folder),
    source: text(r.source),
    progress: r.progress == null ? 0 : r.progress,
    status: text(r.result),
    enable: r.enable,
    // A job the program was still running when it died (the start-up repair's mark).
    interrupted: r.interrupted === 1 || r.interrupted === true,
    modular: r.modular === 1 || r.modular === true,
    yoctoDownloadsPath: text(r.yocto_downloads_path),
  }
}

const sameValue = (a, b) => a === b || (Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => v === b[i]))

// Whether two row lists show the same: the same rows in the same order with the
// same fields. A poll whose answer is the same keeps the rows it had, so the
// table is not rendered again every 3 s for nothing.
export function sameRows(a, b) {
  if (a.length !== b.length) return false
  return a.every((row, i) => {
    const other = b[i]
    const keys = Object.keys(row)
    return keys.length === Object.keys(other).length && keys.every((k) => sameValue(row[k], other[k]))
  })
}

export const isBuildRow = (row) => row.source === 'build'
export const isEnabled = (row) => row.enable === 1 || row.enable === true
// An interrupted job has no image yet, but its log and its Retry are there:
// it is not shown dimmed like an image that went missing.
export const isInterrupted = (row) => row.interrupted === true && row.status === 'Failure'
export const isDimmed = (row) => !isEnabled(row) && !isInterrupted(row)

// The job flow a row's Flash and View continue in.
export const rowAction = (row) => (isBuildRow(row) ? 'build' : 'flash')

// The product record of a row; a retry also carries the module choice and the
// source-downloads folder.
export function rowProduct(row, { retry = false } = {}) {
  const product = {
    platform: row.platform,
    chipSetName: row.chipset,
    boardName: row.boardname,
    systemVersion: row.system,
    distroVersion: row.distro,
    RAMSize: row.memory.toLowerCase(),
    storageType: row.storage.toLowerCase(),
    storageTypeList: [...row.storageList],
    workspace: row.path,
    downloadURL: row.downloadURL,
    checksumURL: row.checksumURL,
    sbomURL: row.sbomURL,
    releaseURL: row.releaseURL,
    manifestXML: row.manifestXML,
    branchName: row.branchName,
    buildFolder: row.buildFolder,
  }
  if (retry) {
    product.modular = row.modular
    product.yoctoDownloadsPath = row.yoctoDownloadsPath
  }
  return product
}

// The buttons of a row in their order, each { name, disabled }; a button not in
// the list is not shown.
export function rowButtons(row) {
  const enabled = !isDimmed(row)
  const s = row.status
  const buttons = []
  if (s === 'Success' || s === 'Idle') buttons.push({ name: 'flash', disabled: !enabled })
  if (s === 'Failure' || s === 'Processing') buttons.push({ name: 'view', disabled: !enabled })
  if (s === 'Failure') buttons.push({ name: 'retry', disabled: !enabled })
  if (s === 'Processing') buttons.push({ name: 'stop', disabled: !enabled })
  if (!isBuildRow(row)) {
    buttons.push({ name: 'cve', disabled: !enabled || row.sbomURL === '' })
    buttons.push({ name: 'release', disabled: !enabled || row.releaseURL === '' })
  }
  buttons.push({ name: 'delete', disabled: s === 'Processing' })
  return buttons
}

// Builds of these systems fetch private sources and need the access token.
export function tokenNeeded(row) {
  if (!isBuildRow(row)) return false
  return (row.platform === 'Qualcomm' && row.system.includes('LE')) || row.platform === 'Rockchip'
}

// The job call of a retry: [operation, ...arguments].
export function retryCall(row, password, token) {
  const folder = row.buildFolder
  const product = rowProduct(row, { retry: true })
  if (isBuildRow(row)) {
    return ['BuildImage', buildProgressChannel(folder), buildLogChannel(folder), password, String(token ?? '').trim(), product]
  }
  // Restart off: what an earlier run fetched of the same blob is continued.
  return ['DownloadImage', downloadProgressChannel(folder), downloadLogChannel(folder), lastPathPart(row.downloadURL), markerFileName(folder), false, password, product]
}

export const stopCall = (row) => [isBuildRow(row) ? 'CancelBuild' : 'CancelDownload', row.buildFolder]
export const deleteCall = (row) => ['DeleteImage', row.id, row.path, row.buildFolder]

// Question and note of the confirmation of a stop or delete.
export function confirmationKeys(kind, row) {
  if (kind === 'delete') return ['dialog.delete-image', 'dialog.delete-image-note']
  return isBuildRow(row) ? ['dialog.cancel-build', 'dialog.cancel-build-note'] : ['dialog.cancel-download', 'dialog.cancel-download-note']
}
