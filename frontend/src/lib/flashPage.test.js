import { describe, expect, it } from 'vitest'
import {
  FLASH,
  applyFlashProgress,
  backRoute,
  capabilityDecision,
  diskLabel,
  diskMountPoints,
  flashNames,
  flashStep,
  imagePathFor,
  initialFlashView,
  operationType,
  updateDisks,
} from './flashPage'

const PRODUCT = {
  platform: 'Aster',
  chipSetName: 'AS7',
  boardName: 'AS7-EVK',
  systemVersion: 'Yocto 4.0 Kirkstone',
  distroVersion: 'V1.10.0',
  workspace: '/ws',
  flashDir: '/images/direct',
  buildFolder: 'F_build',
}

describe('flash page', () => {
  it.each([
    ['flash', 'download+flash', 4, 3, 'download'],
    ['direct-flash', 'flash', 3, 2, 'environment-product'],
    ['build', 'build+flash', 4, 3, 'build'],
    ['custom-build', 'build+flash', 5, 4, 'build'],
  ])('%s: operation %s, step %i, back label %i, back to %s', (action, type, here, back, route) => {
    expect(operationType(action)).toBe(type)
    expect(flashStep(action)).toEqual({ here, back })
    expect(backRoute(action)).toBe(route)
  })

  it.each([
    ['flash', '/ws/F_build'],
    ['direct-flash', '/images/direct/F_build'],
    ['build', '/ws/F_build'],
  ])('names for %s', (action, path) => {
    const names = flashNames(PRODUCT, action)
    expect(names.folderPath).toBe(path)
    expect(names.logFile).toBe('F_build_flash.log')
    expect(names.resultFile).toBe('F_build.json')
    expect(names.channels).toEqual({
      detection: 'DETECTION_STREAM_CHANNEL',
      removable: 'DETECTION_RD_STREAM_CHANNEL',
      progress: 'FLASH_STREAM_CHANNEL',
      log: 'FLASH_LOG_STREAM_CHANNEL',
    })
  })

  it.each([
    [FLASH.RUNNING, { percent: 41.7, status: 'Flashing...' }, FLASH.RUNNING, 41, { key: 'flash.status.flashing' }],
    [FLASH.RUNNING, { percent: 100, status: 'Flash Completed' }, FLASH.COMPLETED, 100, { key: 'flash.status.completed' }],
    [FLASH.RUNNING, { percent: 70, status: 'Flash Failed' }, FLASH.FAILED, 70, { key: 'flash.status.failed' }],
    [FLASH.RUNNING, { percent: 3, status: 'Writing partition 2' }, FLASH.RUNNING, 3, { text: 'Writing partition 2' }],
    // After the end the bar and the result stay: the script's lines after its
    // success line come as "Flashing...".
    [FLASH.COMPLETED, { percent: 100, status: 'Flashing...' }, FLASH.COMPLETED, 50, { key: 'flash.status.completed' }],
    [FLASH.COMPLETED, { percent: 10, status: 'late' }, FLASH.COMPLETED, 50, { key: 'flash.status.completed' }],
    [FLASH.FAILED, { percent: 100, status: 'Flashing...' }, FLASH.FAILED, 50, { key: 'flash.status.failed' }],
    // A failure line after the success line still turns the result.
    [FLASH.COMPLETED, { percent: 100, status: 'Flash Failed' }, FLASH.FAILED, 50, { key: 'flash.status.failed' }],
  ])('from state %i, %j', (state, record, nextState, percent, status) => {
    const status0 = { [FLASH.COMPLETED]: { key: 'flash.status.completed' }, [FLASH.FAILED]: { key: 'flash.status.failed' } }[state]
    const next = applyFlashProgress({ ...initialFlashView(), state, percent: 50, ...(status0 && { status: status0 }) }, JSON.stringify(record))
    expect([next.state, next.percent, next.status]).toEqual([nextState, percent, status])
  })

  it.each([
    ['host error', { ok: true, value: { error: 'no lsblk', sd: true, usb: true } }, { next: 'error', error: 'no lsblk' }],
    ['SD', { ok: true, value: { error: '', sd: true, usb: false } }, { next: 'removable' }],
    ['USB', { ok: true, value: { error: '', sd: false, usb: true } }, { next: 'removable' }],
    ['neither', { ok: true, value: { error: '', sd: false, usb: false } }, { next: 'board' }],
    ['empty answer', { ok: true, value: null }, { next: 'nothing' }],
    ['empty text', { ok: true, value: '' }, { next: 'nothing' }],
    ['record as JSON text', { ok: true, value: '{"error":"","sd":false,"usb":true}' }, { next: 'removable' }],
    ['rejection', { ok: false, error: 'x' }, { next: 'nothing' }],
  ])('capability with %s', (_, answer, decision) => {
    expect(capabilityDecision(answer)).toEqual(decision)
  })

  const disks = [
    { Device: '/dev/sdb', Vendor: 'Kingstone', Model: 'DataStick', SizeGB: 32 },
    { Device: '/dev/sdc', Vendor: 'Sandy', Model: 'Ultra', SizeGB: 64 },
  ]
  it.each([
    ['keeps a chosen disk that is still there', '/dev/sdc', JSON.stringify(disks), 2, '/dev/sdc'],
    ['clears a chosen disk that was pulled out', '/dev/sdc', JSON.stringify(disks.slice(0, 1)), 1, ''],
    ['clears everything on null', '/dev/sdb', 'null', 0, ''],
    ['clears everything on an unreadable payload', '/dev/sdb', '[{', 0, ''],
  ])('disk event %s', (_, chosen, payload, count, after) => {
    const next = updateDisks(chosen, payload)
    expect(next.disks.length).toBe(count)
    expect(next.chosen).toBe(after)
  })

  it('labels a disk by vendor, model and size', () => {
    expect(diskLabel(disks[0])).toBe('Kingstone DataStick (32GB)')
  })

  it.each([
    ['nothing mounted', disks[0], ''],
    ['two partitions', { ...disks[0], MountPoints: ['/media/u/BOOT', '/media/u/root fs'] }, '/media/u/BOOT, /media/u/root fs'],
    ['odd entries left out', { ...disks[0], MountPoints: ['', null, 7, '/mnt/x'] }, '/mnt/x'],
    ['not a list', { ...disks[0], MountPoints: '/media/u/BOOT' }, ''],
  ])('mount points with %s', (_, disk, want) => {
    expect(diskMountPoints(disk)).toBe(want)
  })

  const names = flashNames(PRODUCT, 'build')
  it.each([
    ['direct-flash', undefined, '/images/direct'],
    ['flash', undefined, '/ws/F_build'],
    ['build', { ok: true, value: '{"ImagePath":"/ws/F_build/out/image.wic"}' }, '/ws/F_build/out/image.wic'],
    ['custom-build', { ok: true, value: '{"ImagePath":"/img.wic","Other":1}' }, '/img.wic'],
    ['build', { ok: true, value: '{"Other":1}' }, null],
    ['build', { ok: true, value: '{"ImagePath":""}' }, null],
    ['build', { ok: true, value: 'not json' }, null],
    ['build', { ok: false, error: 'no such file' }, null],
  ])('image path for %s with %j', (action, answer, path) => {
    expect(imagePathFor(action, PRODUCT, names, answer)).toBe(path)
  })
})
