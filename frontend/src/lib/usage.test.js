import { describe, expect, it } from 'vitest'
import { GAUGE_COLOURS, initialUsage, readUsage, withDisk } from './usage'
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

  it.each([['not JSON', '{'], ['null', 'null'], ['a list', '[]']])('%s leaves the figures alone', (_, text) => {
    expect(readUsage(text, initialUsage())).toBeNull()
  })
})

describe('dial colours', () => {
  it.each(['dark', 'light'])('the %s value text reads at 4.5:1 on its card', (theme) => {
    const c = GAUGE_COLOURS[theme]
    expect(contrastRatio(c.value, c.surface)).toBeGreaterThanOrEqual(4.5)
  })
})
