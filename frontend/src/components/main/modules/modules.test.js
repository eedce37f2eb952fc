import { describe, expect, it } from 'vitest'
import Modules from './index.vue'
import { cleanEachTest, settle, waitUntil } from '../../../test/helpers'
import { asterProduct, called, mountStep } from '../../../test/steps'
import { texts } from '../../../test/texts'

const en = texts('en-US')

cleanEachTest()

const FOLDER = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_build'
const PRODUCT = asterProduct({ modular: true })
const DEFAULTS =
  '{"network": {"wifi": {"enabled": "0", "dependencies": ["net"], "fw": "a\\"b"}, "base": {"enabled": "1"}, "net": {"dependencies": ["base"], "enabled": "1"}},' +
  ' "storage": {"nvme": {"enabled": "1", "prio": 1.50}, "ghost-user": {"enabled": "1", "dependencies": ["ghost"]}}}'
const SAVED = '{"network":{"base":{"enabled":"0"}},"storage":{"nvme":{"enabled":"0"}}}'

async function open({ existed = false, product = {}, ops = {} } = {}) {
  return mountStep(Modules, {
    route: 'modules',
    routes: ['environment-product', 'modules', 'build', 'flash'],
    ops: {
      ValidateImageExisted: () => existed,
      GetDefaultModularSetting: () => DEFAULTS,
      GetModularSetting: () => SAVED,
      SaveModularSetting: () => true,
      ...ops,
    },
    commits: [
      ['SET_PRODUCT', { ...PRODUCT, ...product }],
      ['SET_ACTION', 'custom-build'],
    ],
  })
}

const rows = (wrapper) =>
  wrapper.findAll('[data-test=module-list] > li').map((li) => [li.attributes('data-test').slice(7), li.attributes('data-enabled')])
const row = (wrapper, key) => wrapper.get(`[data-test="module-${key}"]`)

describe('module selection', () => {
  it('without an earlier build loads the default list, editable, first group ordered under dependencies', async () => {
    const { rt, wrapper } = await open()
    expect(wrapper.emitted('action')).toEqual([['modules']])
    expect(called(rt, 'ValidateImageExisted')).toEqual([['/ws', `${FOLDER}.check`]])
    expect(called(rt, 'GetModularSetting')).toEqual([])
    // The backend finds the image folder through the record.
    expect(called(rt, 'GetDefaultModularSetting')).toEqual([[{ ...PRODUCT, buildFolder: FOLDER }]])
    expect(wrapper.get('[data-test=modules-group]').text()).toBe('network')
    expect(rows(wrapper)).toEqual([
      ['base', '1'],
      ['net', '1'],
      ['wifi', '0'],
    ])
    expect(row(wrapper, 'wifi').attributes('data-level')).toBe('3')
    expect(row(wrapper, 'wifi').text()).toContain(`${en.modules.dependencies}: net`)
    expect(wrapper.get('[data-test=summary-total]').text()).toBe('3')
    expect(wrapper.get('[data-test=summary-enabled]').text()).toBe('2')
    expect(wrapper.get('[data-test=step-continue]').text()).toContain('TO STEP 04')
    expect(wrapper.get('[data-test=group-previous]').attributes('disabled')).toBeDefined()
  })

  it('switching base off takes net and wifi down; on again brings net back only', async () => {
    const { wrapper } = await open()
    await row(wrapper, 'base').trigger('click')
    expect(rows(wrapper)).toEqual([
      ['base', '0'],
      ['net', '0'],
      ['wifi', '0'],
    ])
    expect(row(wrapper, 'wifi').get('[data-test=module-status]').text()).toBe(en.modules['dependency-not-satisfied'])
    await row(wrapper, 'wifi').trigger('click')
    expect(row(wrapper, 'wifi').attributes('data-enabled')).toBe('0')
    await row(wrapper, 'base').trigger('click')
    expect(rows(wrapper)).toEqual([
      ['base', '1'],
      ['net', '1'],
      ['wifi', '0'],
    ])
  })

  it('moves between groups without wrapping; Reset to Defaults restores only the shown group', async () => {
    const { wrapper } = await open()
    await row(wrapper, 'base').trigger('click')
    await wrapper.get('[data-test=group-next]').trigger('click')
    expect(wrapper.get('[data-test=modules-group]').text()).toBe('storage')
    expect(wrapper.get('[data-test=group-next]').attributes('disabled')).toBeDefined()
    // The module whose chain reaches no root comes last, says what it lacks, and
    // what it was read with can be switched back.
    expect(rows(wrapper)).toEqual([
      ['nvme', '1'],
      ['ghost-user', '1'],
    ])
    expect(row(wrapper, 'ghost-user').get('[data-test=module-broken]').text()).toBe('Broken: ghost not found')
    await row(wrapper, 'nvme').trigger('click')
    await row(wrapper, 'ghost-user').trigger('click')
    expect(rows(wrapper)).toEqual([
      ['nvme', '0'],
      ['ghost-user', '0'],
    ])
    await row(wrapper, 'ghost-user').trigger('click')
    expect(row(wrapper, 'ghost-user').attributes('data-enabled')).toBe('1')
    await wrapper.get('[data-test=quick-reset]').trigger('click')
    expect(rows(wrapper)).toEqual([
      ['nvme', '1'],
      ['ghost-user', '1'],
    ])
    await wrapper.get('[data-test=group-previous]').trigger('click')
    expect(rows(wrapper)).toEqual([
      ['base', '0'],
      ['net', '0'],
      ['wifi', '0'],
    ])
    await wrapper.get('[data-test=quick-enable-all]').trigger('click')
    expect(rows(wrapper).map((r) => r[1])).toEqual(['1', '1', '1'])
    await wrapper.get('[data-test=quick-disable-all]').trigger('click')
    expect(rows(wrapper).map((r) => r[1])).toEqual(['0', '0', '0'])
  })

  it('a dependency on a module of another group follows that module, and is saved with it', async () => {
    const doc =
      '{"usb":{"CONFIG_USB_SERIAL":{"enabled":"1"}},"sound":{"CONFIG_SND_USB_AUDIO":{"enabled":"0","dependencies":["CONFIG_USB_SERIAL"]}}}'
    const { rt, wrapper } = await open({ ops: { GetDefaultModularSetting: () => doc } })
    await wrapper.get('[data-test=group-next]').trigger('click')
    const audio = () => row(wrapper, 'CONFIG_SND_USB_AUDIO')
    expect(audio().get('[data-test=module-status]').text()).toBe(en.modules.disabled)
    await audio().trigger('click')
    expect(audio().attributes('data-enabled')).toBe('1')
    await wrapper.get('[data-test=group-previous]').trigger('click')
    await row(wrapper, 'CONFIG_USB_SERIAL').trigger('click')
    await wrapper.get('[data-test=group-next]').trigger('click')
    expect(audio().attributes('data-enabled')).toBe('0')
    expect(audio().get('[data-test=module-status]').text()).toBe(en.modules['dependency-not-satisfied'])
    await wrapper.get('[data-test=group-previous]').trigger('click')
    await row(wrapper, 'CONFIG_USB_SERIAL').trigger('click')
    await wrapper.get('[data-test=group-next]').trigger('click')
    // Switching its dependency on again brings it along.
    expect(audio().attributes('data-enabled')).toBe('1')
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => called(rt, 'SaveModularSetting').length === 1)
    expect(called(rt, 'SaveModularSetting')[0][0]).toBe(
      '{"usb":{"CONFIG_USB_SERIAL":{"enabled":"1"}},"sound":{"CONFIG_SND_USB_AUDIO":{"enabled":"1","dependencies":["CONFIG_USB_SERIAL"]}}}',
    )
  })

  it('saves the read document with the new states, keeping its order and raw texts, then goes to the build', async () => {
    const { rt, router, wrapper } = await open()
    await row(wrapper, 'wifi').trigger('click')
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'build')
    const [[text, product]] = called(rt, 'SaveModularSetting')
    expect(text).toBe(
      '{"network":{"wifi":{"enabled":"1","dependencies":["net"],"fw":"a\\"b"},"base":{"enabled":"1"},"net":{"dependencies":["base"],"enabled":"1"}},' +
        '"storage":{"nvme":{"enabled":"1","prio":1.5},"ghost-user":{"enabled":"1","dependencies":["ghost"]}}}',
    )
    expect(product).toEqual({ ...PRODUCT, buildFolder: FOLDER })
    // The toast's widget comes with the first toast.
    await waitUntil(() => document.body.textContent.includes(en.notification['msg-save-modular-success']))
  })

  it.each([
    ['answers false', () => false],
    ['is rejected', () => Promise.reject('disk full')],
  ])('when saving %s, shows the error toast and stays', async (_, save) => {
    const { router, wrapper } = await open({ ops: { SaveModularSetting: save } })
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => document.body.textContent.includes(en.notification['msg-save-modular-error']))
    expect(router.currentRoute.value.name).toBe('modules')
  })

  it('after an earlier build asks; Yes loads the saved list, editable', async () => {
    const { rt, wrapper } = await open({ existed: true, product: { distroVersion: 'LATEST' } })
    expect(document.querySelector('[data-test=override-highlight]').textContent).toBe(en.dialog['override-build-note-outdated'])
    document.querySelector('[data-test=override-yes]').click()
    await settle(10)
    expect(called(rt, 'GetModularSetting')).toHaveLength(1)
    expect(called(rt, 'GetDefaultModularSetting')).toEqual([])
    expect(rows(wrapper)).toEqual([['base', '0']])
    expect(wrapper.attributes('data-editable')).toBe('1')
  })

  it.each([
    ['empty', () => ''],
    ['rejected', () => Promise.reject('no file')],
    ['unreadable', () => '{"network": '],
  ])('a saved list that is %s falls back to the default list', async (_, saved) => {
    const { rt, wrapper } = await open({ existed: true, ops: { GetModularSetting: saved } })
    document.querySelector('[data-test=override-yes]').click()
    await settle(10)
    expect(called(rt, 'GetDefaultModularSetting')).toHaveLength(1)
    expect(rows(wrapper).map((r) => r[0])).toEqual(['base', 'net', 'wifi'])
  })

  it('declining the override makes the list read-only and Continue goes straight to the flash page', async () => {
    const { rt, router, store, wrapper } = await open({ existed: true })
    document.querySelector('[data-test=override-no]').click()
    await settle(10)
    expect(wrapper.attributes('data-editable')).toBe('0')
    await row(wrapper, 'base').trigger('click')
    expect(rows(wrapper)).toEqual([['base', '0']])
    for (const q of ['quick-enable-all', 'quick-disable-all', 'quick-reset']) {
      expect(wrapper.get(`[data-test=${q}]`).attributes('disabled')).toBeDefined()
    }
    expect(wrapper.get('[data-test=step-continue]').text()).toContain('TO STEP 05')
    await wrapper.get('[data-test=step-continue]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'flash')
    expect(called(rt, 'SaveModularSetting')).toEqual([])
    expect(store.getters.productState.buildFolder).toBe(FOLDER)
  })

  it('a default list that cannot be read leaves an empty list', async () => {
    const { wrapper } = await open({ ops: { GetDefaultModularSetting: () => Promise.reject('offline') } })
    expect(rows(wrapper)).toEqual([])
    expect(wrapper.get('[data-test=summary-total]').text()).toBe('0')
  })

  it('Back leads to product selection', async () => {
    const { router, wrapper } = await open()
    expect(wrapper.get('[data-test=step-back]').text()).toContain('TO STEP 02')
    await wrapper.get('[data-test=step-back]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'environment-product')
  })
})
