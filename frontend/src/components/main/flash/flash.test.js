import { describe, expect, it } from 'vitest'
import Flash from './index.vue'
import { emptyProduct } from '../../../store'
import { cleanEachTest, settle, waitUntil } from '../../../test/helpers'
import { asterProduct, called, mountStep } from '../../../test/steps'
import { texts } from '../../../test/texts'

const en = texts('en-US')

cleanEachTest()

const FOLDER = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_build'
const PRODUCT = asterProduct({ storageType: 'emmc', storageTypeList: ['emmc', 'sd'], flashDir: '/direct', buildFolder: FOLDER })
const DISKS = [
  { Device: '/dev/sdb', Vendor: 'Kingstone', Model: 'DataStick', SizeGB: 32 },
  { Device: '/dev/sdc', Vendor: 'Sandy', Model: 'Ultra', SizeGB: 64 },
]
const CAP = (sd, usb, error = '') => ({ error, sd, usb })

async function open({ action = 'build', password = 'pw', product = {}, ops = {} } = {}) {
  return mountStep(Flash, {
    route: 'flash',
    routes: ['action', 'environment-product', 'download', 'build', 'flash'],
    ops: {
      FlashHostCapability: () => CAP(false, false),
      RemovableDeviceDetection: () => null,
      CancelRemovableDeviceDetection: () => null,
      FlashDetection: () => null,
      CancelFlashDetection: () => null,
      ReadLogFile: () => JSON.stringify({ ImagePath: `/ws/${FOLDER}/out/image.wic` }),
      FlashImage: () => new Promise(() => {}),
      CancelFlash: () => null,
      DownloadLogFile: () => null,
      OpenLogFile: () => null,
      ...ops,
    },
    commits: [
      ['SET_PRODUCT', { ...PRODUCT, ...product }],
      ['SET_ADMIN_PASSWORD', password],
      ['SET_ACTION', action],
    ],
  })
}

const $ = (sel) => document.querySelector(sel)
const click = async (sel) => {
  $(sel).click()
  await settle()
}
const state = (wrapper) => wrapper.get('[data-screen=flash]').attributes('data-state')
const diskOptions = () => [...document.querySelectorAll('.disk-select-popper .el-select-dropdown__item')].map((o) => o.textContent.trim())

async function pressFlash(wrapper) {
  await wrapper.get('[data-test=flash-start]').trigger('click')
  await settle()
}
async function detectBoard(rt) {
  rt.deliver('DETECTION_STREAM_CHANNEL', 'connected')
  await settle()
}

describe('flash page', () => {
  it('starts nothing on mount and offers Flash', async () => {
    const { rt, wrapper } = await open()
    expect(wrapper.emitted('action')).toEqual([['flash']])
    expect(rt.calls).toEqual([])
    expect(wrapper.find('[data-test=flash-start]').exists()).toBe(true)
    expect(wrapper.get('[data-test=flash-folder]').text()).toBe(`/ws/${FOLDER}`)
  })

  it('a build flow: board detected, storage type chosen, image path read from the build result record', async () => {
    const { rt, wrapper } = await open({ action: 'custom-build' })
    await pressFlash(wrapper)
    expect(called(rt, 'FlashHostCapability')).toEqual([[PRODUCT, 'build+flash']])
    expect(called(rt, 'FlashDetection')).toEqual([['DETECTION_STREAM_CHANNEL', PRODUCT, 'build+flash']])
    expect($('[data-test=board-flash]').disabled).toBe(true)
    await detectBoard(rt)
    expect($('[data-test=board-detected]').textContent).toBe(en.dialog['target-hardware-detected'])
    await click('[data-test=board-flash]')
    const choices = [...document.querySelectorAll('[data-test=storage-choices] input')].map((i) => [i.value, i.checked])
    expect(choices).toEqual([
      ['emmc', true],
      ['sd', false],
    ])
    document.querySelector('[data-test=storage-choices] input[value=sd]').click()
    await settle()
    await click('[data-test=storage-yes]')
    expect(called(rt, 'ReadLogFile')).toEqual([[`/ws/${FOLDER}`, `${FOLDER}.json`]])
    expect(called(rt, 'FlashImage')).toEqual([
      ['FLASH_STREAM_CHANNEL', 'FLASH_LOG_STREAM_CHANNEL', `/ws/${FOLDER}/out/image.wic`, 'pw', PRODUCT, 'sd', 'build+flash'],
    ])
    expect(state(wrapper)).toBe('1')
  })

  it.each([
    ['flash', 'download+flash', `/ws/${FOLDER}`],
    ['direct-flash', 'flash', '/direct'],
  ])('the %s flow writes the record\'s storage type without asking', async (action, type, path) => {
    const { rt, wrapper } = await open({ action })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    expect($('[data-test=storage-choices]')).toBeNull()
    expect(called(rt, 'ReadLogFile')).toEqual([])
    expect(called(rt, 'FlashImage')).toEqual([
      ['FLASH_STREAM_CHANNEL', 'FLASH_LOG_STREAM_CHANNEL', path, 'pw', PRODUCT, 'emmc', type],
    ])
  })

  it.each([
    ['without ImagePath', () => '{"Other":1}'],
    ['unreadable', () => 'not json'],
    ['missing', () => Promise.reject('no such file')],
  ])('a build result record %s ends in "Failed to get image path" without flashing', async (_, read) => {
    const { rt, wrapper } = await open({ ops: { ReadLogFile: read } })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    await click('[data-test=storage-yes]')
    expect(called(rt, 'FlashImage')).toEqual([])
    expect(wrapper.get('[data-test=flash-status]').text()).toBe(en.flash.status['fail-get-image-path'])
    expect(wrapper.find('[data-test=flash-retry]').exists()).toBe(true)
  })

  it('follows progress and log to completion; Finish cleans the record and returns to the start', async () => {
    const { rt, router, store, wrapper } = await open({ action: 'flash' })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    rt.deliver('FLASH_STREAM_CHANNEL', JSON.stringify({ percent: 12.9, status: 'Flashing...' }))
    rt.deliver('FLASH_LOG_STREAM_CHANNEL', 'writing\n\r 12%')
    await settle()
    expect(wrapper.get('[data-test=flash-status]').text()).toBe(en.flash.status.flashing)
    expect(wrapper.get('[data-test=flash-progress]').attributes('aria-valuenow')).toBe('12')
    expect(wrapper.get('[data-test=flash-log]').text()).toContain('writing')
    expect(wrapper.find('[data-test=step-finish]').exists()).toBe(false)
    rt.deliver('FLASH_STREAM_CHANNEL', JSON.stringify({ percent: 100, status: 'Flash Completed' }))
    await settle()
    expect(wrapper.get('[data-test=flash-result]').text()).toBe(en.flash.result.success)
    await wrapper.get('[data-test=step-finish]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'action')
    expect(store.getters.productState).toEqual(emptyProduct())
  })

  it('a failed flash shows the failure box and Retry checks the host again', async () => {
    const { rt, wrapper } = await open({ action: 'flash' })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    rt.deliver('FLASH_STREAM_CHANNEL', JSON.stringify({ percent: 40, status: 'Flash Failed' }))
    await settle()
    expect(wrapper.get('[data-test=flash-result]').text()).toContain(en.flash.result.failure)
    expect(wrapper.find('[data-test=step-finish]').exists()).toBe(true)
    await wrapper.get('[data-test=flash-retry]').trigger('click')
    await settle()
    expect(called(rt, 'FlashHostCapability')).toHaveLength(2)
    // Cancelling the board dialog after a failure brings the Flash button back.
    await click('[data-test=board-cancel]')
    expect(called(rt, 'CancelFlashDetection')).toHaveLength(1)
    expect(wrapper.find('[data-test=flash-start]').exists()).toBe(true)
  })

  it('a failed flash names the first error line of its script\'s output', async () => {
    const { rt, wrapper } = await open({ action: 'flash' })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    rt.deliver('FLASH_LOG_STREAM_CHANNEL', '[2025-05-01 10:00:00] [INFO] writing\n[2025-05-01 10:00:05] [ERROR] uuu: no device on the USB bus\n[2025-05-01 10:00:06] [Error] Error during command execution: exit status 1\n')
    rt.deliver('FLASH_STREAM_CHANNEL', JSON.stringify({ percent: 40, status: 'Flash Failed' }))
    await settle()
    expect(wrapper.get('[data-test=flash-result-cause]').text()).toBe('[ERROR] uuu: no device on the USB bus')
    expect(wrapper.get('[data-test=flash-result]').text()).toContain(en.flash.result.failure)
  })

  it('a flash the user cancelled reads as cancelled, with the script\'s last lines in the log', async () => {
    const { rt, wrapper } = await open({ action: 'flash' })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    await wrapper.get('[data-test=flash-cancel]').trigger('click')
    await settle()
    await click('[data-test=cancel-yes]')
    expect(called(rt, 'CancelFlash')).toHaveLength(1)
    rt.deliver('FLASH_LOG_STREAM_CHANNEL', '[2025-05-01 10:00:05] [INFO] interrupted, releasing the device\n[2025-05-01 10:00:06] [Error] Error during command execution: exit status 130\n')
    rt.deliver('FLASH_STREAM_CHANNEL', JSON.stringify({ percent: 40, status: 'Flash Failed' }))
    await settle()
    expect(wrapper.get('[data-test=flash-result]').text()).toContain(en.flash.result.cancelled)
    expect(wrapper.get('[data-test=flash-result]').text()).not.toContain(en.flash.result.failure)
    expect(wrapper.get('[data-test=flash-status]').text()).toBe(en.flash.status.cancelled)
    expect(wrapper.get('[data-test=flash-log]').text()).toContain('interrupted, releasing the device')
    // A new flash after it fails as a failure again.
    await wrapper.get('[data-test=flash-retry]').trigger('click')
    await settle()
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    rt.deliver('FLASH_STREAM_CHANNEL', JSON.stringify({ percent: 10, status: 'Flash Failed' }))
    await settle()
    expect(wrapper.get('[data-test=flash-result]').text()).toContain(en.flash.result.failure)
  })

  it('a rejected flash call gives "Flash image failed" and Retry', async () => {
    const { rt, wrapper } = await open({ action: 'flash', ops: { FlashImage: () => Promise.reject('busy') } })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    await settle()
    expect(wrapper.get('[data-test=flash-status]').text()).toBe(en.flash.status.failed)
  })

  it('a host capability error is a toast and nothing starts', async () => {
    const { rt, wrapper } = await open({ ops: { FlashHostCapability: () => CAP(true, true, 'lsblk missing') } })
    await pressFlash(wrapper)
    await waitUntil(() => document.querySelector('.el-notification'))
    expect(document.querySelector('.el-notification').textContent).toContain('lsblk missing')
    expect(called(rt, 'RemovableDeviceDetection')).toEqual([])
    expect(called(rt, 'FlashDetection')).toEqual([])
  })

  it('with SD or USB lists disks live; a pulled disk leaves the list and the choice', async () => {
    const { rt, wrapper } = await open({ ops: { FlashHostCapability: () => CAP(true, false) } })
    await pressFlash(wrapper)
    expect(called(rt, 'RemovableDeviceDetection')).toEqual([['DETECTION_RD_STREAM_CHANNEL']])
    expect($('[data-test=removable-confirm]').disabled).toBe(true)
    rt.deliver('DETECTION_RD_STREAM_CHANNEL', JSON.stringify(DISKS))
    await settle()
    $('[data-test=disk-select] .el-select__wrapper').click()
    await settle()
    expect(diskOptions()).toEqual(['Kingstone DataStick (32GB)', 'Sandy Ultra (64GB)'])
    document.querySelectorAll('.disk-select-popper .el-select-dropdown__item')[1].click()
    await settle()
    expect($('[data-test=removable-confirm]').disabled).toBe(false)
    rt.deliver('DETECTION_RD_STREAM_CHANNEL', JSON.stringify(DISKS.slice(0, 1)))
    await settle()
    expect(diskOptions()).toEqual(['Kingstone DataStick (32GB)'])
    expect($('[data-test=removable-confirm]').disabled).toBe(true)
  })

  it('before writing a removable disk names it by model, size and device; Yes flashes to it', async () => {
    const { rt, wrapper } = await open({ action: 'flash', ops: { FlashHostCapability: () => CAP(false, true) } })
    await pressFlash(wrapper)
    rt.deliver('DETECTION_RD_STREAM_CHANNEL', JSON.stringify(DISKS))
    await settle()
    $('[data-test=disk-select] .el-select__wrapper').click()
    await settle()
    document.querySelectorAll('.disk-select-popper .el-select-dropdown__item')[1].click()
    await settle()
    await click('[data-test=removable-confirm]')
    expect(called(rt, 'CancelRemovableDeviceDetection')).toHaveLength(1)
    expect(called(rt, 'FlashImage')).toEqual([])
    expect($('[data-test=disk-confirm-model]').textContent).toBe('Sandy Ultra')
    expect($('[data-test=disk-confirm-size]').textContent).toBe('64 GB')
    expect($('[data-test=disk-confirm-device]').textContent).toBe('/dev/sdc')
    await click('[data-test=disk-confirm-yes]')
    expect(called(rt, 'FlashImage').map((a) => a[5])).toEqual(['/dev/sdc'])
  })

  it('declining the disk confirmation writes nothing and lists the disks again', async () => {
    const { rt, wrapper } = await open({ action: 'flash', ops: { FlashHostCapability: () => CAP(true, true) } })
    await pressFlash(wrapper)
    rt.deliver('DETECTION_RD_STREAM_CHANNEL', JSON.stringify(DISKS))
    await settle()
    $('[data-test=disk-select] .el-select__wrapper').click()
    await settle()
    document.querySelectorAll('.disk-select-popper .el-select-dropdown__item')[0].click()
    await settle()
    await click('[data-test=removable-confirm]')
    await click('[data-test=disk-confirm-no]')
    expect(called(rt, 'FlashImage')).toEqual([])
    expect(called(rt, 'RemovableDeviceDetection')).toHaveLength(2)
    expect($('[data-test=removable-confirm]').disabled).toBe(true)
  })

  it('"Flash to device" stops the disk detection and detects the board', async () => {
    const { rt, wrapper } = await open({ ops: { FlashHostCapability: () => CAP(true, true) } })
    await pressFlash(wrapper)
    await click('[data-test=removable-to-device]')
    expect(called(rt, 'CancelRemovableDeviceDetection')).toHaveLength(1)
    expect(called(rt, 'FlashDetection')).toHaveLength(1)
    expect($('[data-test=board-state]').dataset.detected).toBe('0')
  })

  it('without a password asks for it; the password given flashes', async () => {
    const { rt, wrapper } = await open({ action: 'flash', password: '' })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    expect(called(rt, 'FlashImage')).toEqual([])
    const input = $('[data-test=admin-password-input] input')
    input.value = ' pass '
    input.dispatchEvent(new Event('input'))
    await settle()
    await click('[data-test=admin-password-confirm]')
    await settle()
    expect(called(rt, 'FlashImage').map((a) => a[3])).toEqual(['pass'])
  })

  it.each([
    ['direct-flash', '02', 'environment-product'],
    ['flash', '03', 'download'],
    ['build', '03', 'build'],
    ['custom-build', '04', 'build'],
  ])('%s: Back reads TO STEP %s and leads to %s', async (action, label, route) => {
    const { router, wrapper } = await open({ action })
    expect(wrapper.get('[data-test=step-back]').text()).toContain(`TO STEP ${label}`)
    await wrapper.get('[data-test=step-back]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === route)
  })

  it('Back during a flash asks, cancels the flash and leaves', async () => {
    const { rt, router, wrapper } = await open({ action: 'flash' })
    await pressFlash(wrapper)
    await detectBoard(rt)
    await click('[data-test=board-flash]')
    await wrapper.get('[data-test=step-back]').trigger('click')
    await settle()
    expect($('[data-test=cancel-text]').textContent).toBe(en.dialog['override-flash'])
    await click('[data-test=cancel-yes]')
    await waitUntil(() => router.currentRoute.value.name === 'download')
    expect(called(rt, 'CancelFlash')).toHaveLength(1)
  })

  it('leaves no channel subscribed when it unmounts', async () => {
    const { rt, wrapper } = await open()
    expect(rt.listeners.size).toBe(4)
    wrapper.unmount()
    expect(rt.listeners.size).toBe(0)
  })
})
