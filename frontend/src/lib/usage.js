// The dashboard's usage figures from a GetSystemInfo answer.
import { byteText } from './bytes'

// The dials' colours per theme; the value text sits on the card's surface.
export const GAUGE_COLOURS = Object.freeze({
  dark: { track: '#33455f', bar: '#3fd09b', value: '#4fd6a2', surface: '#213047' },
  light: { track: '#e3e8ef', bar: '#0e6a43', value: '#0e6a43', surface: '#ffffff' },
})

export function initialUsage() {
  return {
    cpuPercent: 0,
    memoryPercent: 0,
    diskPercent: 0,
    memoryUsed: '0 KB',
    memoryTotal: '0 KB',
    diskUsed: '0 KB',
    diskTotal: '0 KB',
    disks: [],
    mountpoint: '',
  }
}

const percent = (v) => {
  const n = Math.round(Number(v))
  return Number.isFinite(n) ? n : 0
}
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)

// Kernel file systems that hold no user data; the host lists them among its mounts.
const PSEUDO_TYPES = new Set([
  'devpts', 'cgroup', 'cgroup2', 'proc', 'sysfs', 'securityfs', 'configfs', 'efivarfs', 'selinuxfs',
  'rpc_pipefs', 'nfsd', 'fuse.gvfsd-fuse', 'fuse.portal', 'tracefs', 'debugfs', 'pstore', 'bpf', 'mqueue',
])

// A real file system: not a kernel one by type, and with blocks to hold files.
const isRealDisk = (d) => !PSEUDO_TYPES.has(String(d.fstype ?? '')) && Number(d.total_bytes) > 0

// The root disk first, then the others, each mount point once and real file
// systems only; a missing or null list counts as empty. The root disk comes with
// no type of its own, so it takes the one its second listing names.
export function diskList(answer) {
  const disks = []
  const others = Array.isArray(answer.disks) ? answer.disks.filter(isObject) : []
  if (isObject(answer.root_disk)) {
    const again = others.find((d) => d.mountpoint === answer.root_disk.mountpoint)
    disks.push(again && !answer.root_disk.fstype ? { ...answer.root_disk, fstype: again.fstype } : answer.root_disk)
  }
  const seen = new Set(disks.map((d) => d.mountpoint))
  for (const d of others) {
    if (seen.has(d.mountpoint) || !isRealDisk(d)) continue
    seen.add(d.mountpoint)
    disks.push(d)
  }
  return disks
}

// The disk figures for the chosen mount point; unchanged when no disk has it.
export function withDisk(usage, mountpoint) {
  const next = { ...usage, mountpoint }
  const disk = usage.disks.find((d) => d.mountpoint === mountpoint)
  if (disk) {
    next.diskPercent = percent(disk.used_percent)
    next.diskUsed = byteText(disk.used_bytes)
    next.diskTotal = byteText(disk.total_bytes)
  }
  return next
}

const SHOWN = ['cpuPercent', 'memoryPercent', 'diskPercent', 'memoryUsed', 'memoryTotal', 'diskUsed', 'diskTotal', 'mountpoint']

// Whether two sets of figures show the same: the dials, the byte texts, the
// chosen mount point and the selector's disks (mount point and file system).
// The disks' own byte counts move with every write to them and are not shown
// unless chosen, when the byte texts show them.
export function sameFigures(a, b) {
  return SHOWN.every((k) => a[k] === b[k]) && sameDiskChoices(a.disks, b.disks)
}

// Whether the disk selector would list the same: mount points and file systems in order.
function sameDiskChoices(a, b) {
  return a.length === b.length && a.every((d, i) => d.mountpoint === b[i].mountpoint && d.fstype === b[i].fstype)
}

// The figures to show after `shown`: `next`, keeping `shown`'s list of disks
// when the selector would list the same, so a poll that changes only a byte
// text leaves the selector (which renders from that list) as it is.
export function keepDiskChoices(shown, next) {
  return shown.disks !== next.disks && sameDiskChoices(shown.disks, next.disks) ? { ...next, disks: shown.disks } : next
}

// Answers the new figures, or null when the answer cannot be read (the figures
// then stay as they were).
export function readUsage(text, usage) {
  let answer
  try {
    answer = typeof text === 'string' ? JSON.parse(text) : text
  } catch {
    return null
  }
  if (!isObject(answer)) return null
  const memory = isObject(answer.memory) ? answer.memory : {}
  const disks = diskList(answer)
  let mountpoint = usage.mountpoint
  if (mountpoint === '' && disks.length > 0 && isObject(answer.root_disk)) mountpoint = String(answer.root_disk.mountpoint ?? '')
  const next = {
    ...usage,
    cpuPercent: percent(answer.cpu_percent),
    memoryPercent: percent(memory.used_percent),
    memoryUsed: byteText(memory.used_bytes),
    memoryTotal: byteText(memory.total_bytes),
    disks,
  }
  return withDisk(next, mountpoint)
}
