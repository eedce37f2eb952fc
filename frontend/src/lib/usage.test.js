import { describe, expect, it } from 'vitest'
import { GAUGE_COLOURS, initialUsage, keepDiskChoices, readUsage, sameFigures, withDisk } from './usage'
import { contrastRatio } from './contrast'

const disk = (mountpoint, fstype, used_percent, used_bytes, total_bytes) => ({ mountpoint, fstype, used_percent, used_bytes, total_bytes })
const answer = (fields = {}) =>
  JSON.stringify({
    cpu_percent: 12.6,
    memory: { used_percent: 49.5, used_bytes: 1048576, total_bytes: 4 * 1024 ** 3 },
    root_disk: disk('/', 'ext4', 31.2, 10 * 1024 ** 3, 64 * 1024 ** 3),
    disks: [disk('/data', 'xfs', 80.5, 1536, 2048)],
    ...fields,
  })

describe('usage figures', () => {
  it('start at zero', () => {
    expect(initialUsage()).toMatchObject({ cpuPercent: 0, memoryUsed: '0 KB', diskTotal: '0 KB', mountpoint: '' })
  })

  it('reads CPU, memory and the root disk, which is selected first and listed first', () => {
    const u = readUsage(answer(), initialUsage())
    expect(u).toMatchObject({
      cpuPercent: 13,
      memoryPercent: 50,
      memoryUsed: '1.0 MB',
      memoryTotal: '4.0 GB',
      mountpoint: '/',
      diskPercent: 31,
      diskUsed: '10.0 GB',
      diskTotal: '64.0 GB',
    })
    expect(u.disks.map((d) => d.mountpoint)).toEqual(['/', '/data'])
  })

  it('choosing another mount point changes only the disk figures; later answers keep the choice', () => {
    const first = readUsage(answer(), initialUsage())
    const chosen = withDisk(first, '/data')
    expect(chosen).toEqual({ ...first, mountpoint: '/data', diskPercent: 81, diskUsed: '1.5 KB', diskTotal: '2.0 KB' })
    expect(readUsage(answer({ cpu_percent: 50 }), chosen)).toMatchObject({ cpuPercent: 50, mountpoint: '/data', diskPercent: 81 })
  })

  it('a disk that went away keeps the last disk figures', () => {
    const chosen = withDisk(readUsage(answer(), initialUsage()), '/data')
    const next = readUsage(answer({ disks: null }), chosen)
    expect(next.disks.map((d) => d.mountpoint)).toEqual(['/'])
    expect(next).toMatchObject({ mountpoint: '/data', diskPercent: 81, diskUsed: '1.5 KB' })
  })

  it('the selector lists every mount point once, real file systems only, the root with its own type', () => {
    const GB = 1024 ** 3
    const u = readUsage(
      answer({
        root_disk: disk('/', '', 31.2, 10 * GB, 64 * GB),
        disks: [
          disk('/', 'ext4', 31.2, 10 * GB, 64 * GB),
          disk('/dev/pts', 'devpts', 0, 0, 0),
          disk('/sys/fs/cgroup/memory', 'cgroup', 0, 0, 0),
          disk('/proc', 'proc', 0, 0, 0),
          disk('/home', 'ext4', 50, GB, 2 * GB),
          disk('/sys/firmware/efi/efivars', 'efivarfs', 40, 100, 250),
          disk('/home', 'ext4', 50, GB, 2 * GB),
          disk('/mnt/empty', 'xfs', 0, 0, 0),
          disk('/boot/efi', 'vfat', 10, 100, 1000),
        ],
      }),
      initialUsage(),
    )
    expect(u.disks.map((d) => [d.mountpoint, d.fstype])).toEqual([
      ['/', 'ext4'],
      ['/home', 'ext4'],
      ['/boot/efi', 'vfat'],
    ])
    expect(u).toMatchObject({ mountpoint: '/', diskTotal: '64.0 GB' })
  })

  it.each([['not JSON', '{'], ['null', 'null'], ['a list', '[]']])('%s leaves the figures alone', (_, text) => {
    expect(readUsage(text, initialUsage())).toBeNull()
  })
})

describe('whether a new answer shows anything new', () => {
  const first = readUsage(answer(), initialUsage())

  it('the same answer again shows the same', () => {
    expect(sameFigures(first, readUsage(answer(), first))).toBe(true)
  })

  it.each([
    ['the CPU figure rounds the same', { cpu_percent: 12.9 }, true],
    ['the root disk wrote a few bytes', { root_disk: disk('/', 'ext4', 31.2, 10 * 1024 ** 3 + 4096, 64 * 1024 ** 3) }, true],
    ['another disk filled up, not chosen', { disks: [disk('/data', 'xfs', 99, 2000, 2048)] }, true],
    ['the CPU figure moved a point', { cpu_percent: 14 }, false],
    ['memory used crossed a tenth of a unit', { memory: { used_percent: 49.5, used_bytes: 1.2 * 1048576, total_bytes: 4 * 1024 ** 3 } }, false],
    ['the chosen disk reads another percentage', { root_disk: disk('/', 'ext4', 40, 10 * 1024 ** 3, 64 * 1024 ** 3) }, false],
    ['a disk was mounted', { disks: [disk('/data', 'xfs', 80.5, 1536, 2048), disk('/media/usb', 'vfat', 1, 1, 2)] }, false],
    ['a disk changed its file system', { disks: [disk('/data', 'ext4', 80.5, 1536, 2048)] }, false],
  ])('%s: the same is %s', (_, fields, same) => {
    expect(sameFigures(first, readUsage(answer(fields), first))).toBe(same)
  })

  it('another mount point chosen is not the same', () => {
    expect(sameFigures(first, withDisk(first, '/data'))).toBe(false)
  })
})

describe('the list of disks a new answer keeps', () => {
  const shown = readUsage(answer(), initialUsage())

  it.each([
    ['only the memory moved', { memory: { used_percent: 49.5, used_bytes: 1.2 * 1048576, total_bytes: 4 * 1024 ** 3 } }, true],
    ['the chosen disk wrote bytes', { root_disk: disk('/', 'ext4', 40, 11 * 1024 ** 3, 64 * 1024 ** 3) }, true],
    ['a disk was mounted', { disks: [disk('/data', 'xfs', 80.5, 1536, 2048), disk('/media/usb', 'vfat', 1, 1, 2)] }, false],
    ['a disk changed its file system', { disks: [disk('/data', 'ext4', 80.5, 1536, 2048)] }, false],
  ])('%s: the shown list is kept: %s', (_, fields, kept) => {
    const next = readUsage(answer(fields), shown)
    const result = keepDiskChoices(shown, next)
    expect(result.disks === shown.disks).toBe(kept)
    // Everything else is the new answer's, and what the selector lists is too.
    expect({ ...result, disks: null }).toEqual({ ...next, disks: null })
    expect(result.disks.map((d) => [d.mountpoint, d.fstype])).toEqual(next.disks.map((d) => [d.mountpoint, d.fstype]))
  })
})

describe('dial colours', () => {
  it.each(['dark', 'light'])('the %s value text reads at 4.5:1 on its card', (theme) => {
    const c = GAUGE_COLOURS[theme]
    expect(contrastRatio(c.value, c.surface)).toBeGreaterThanOrEqual(4.5)
  })
})
