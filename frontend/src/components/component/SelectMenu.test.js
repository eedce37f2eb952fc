import { afterEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import SelectMenu from './SelectMenu.vue'
import { mountWithApp, settle } from '../../test/helpers'

enableAutoUnmount(afterEach)
afterEach(() => {
  document.body.innerHTML = ''
})

const LIST = [
  { name: 'Dune', installed: false, disabled: true },
  { name: 'Aster', installed: true, disabled: false },
  { name: 'Birch', installed: false, disabled: false },
]

function open(props = {}) {
  const { wrapper } = mountWithApp(SelectMenu, {
    props: { title: 'Platform', modelValue: 'Aster', list: LIST, flag: 'Downloaded', ...props },
    attachTo: document.body,
  })
  return wrapper
}
const options = () => [...document.querySelectorAll('[data-test=select-panel] [role=option]')]
const key = (el, k) => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }))

describe('selector', () => {
  it('shows the chosen name with its installed mark and lists the options with their flags', async () => {
    const wrapper = open()
    expect(wrapper.get('[data-test=select-value]').text()).toBe('Aster')
    expect(wrapper.find('.installed-mark').exists()).toBe(true)
    await wrapper.get('[data-test=select-trigger]').trigger('click')
    await settle()
    expect(options().map((o) => o.textContent.trim())).toEqual(['Dune', 'AsterDownloaded', 'Birch'])
    expect(options().map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false'])
    expect(options()[0].getAttribute('aria-disabled')).toBe('true')
  })

  it('a disabled option closes the list without a choice; an enabled one is chosen', async () => {
    const wrapper = open()
    await wrapper.get('[data-test=select-trigger]').trigger('click')
    await settle()
    options()[0].click()
    await settle()
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    expect(options()).toEqual([])
    await wrapper.get('[data-test=select-trigger]').trigger('click')
    await settle()
    options()[2].click()
    expect(wrapper.emitted('update:modelValue')).toEqual([['Birch']])
  })

  it('marks the first enabled option when the value is not among them', async () => {
    const wrapper = open({ modelValue: 'Dune' })
    await wrapper.get('[data-test=select-trigger]').trigger('click')
    await settle()
    expect(options().map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false'])
  })

  it('works from the keyboard: Down opens at the marked option, arrows move, Enter chooses, Escape returns', async () => {
    const wrapper = open()
    const trigger = wrapper.get('[data-test=select-trigger]').element
    trigger.focus()
    key(trigger, 'ArrowDown')
    await settle()
    expect(document.activeElement.dataset.option).toBe('Aster')
    key(document.activeElement, 'ArrowDown')
    expect(document.activeElement.dataset.option).toBe('Birch')
    key(document.activeElement, 'ArrowDown')
    expect(document.activeElement.dataset.option).toBe('Dune')
    key(document.activeElement, 'Escape')
    await settle()
    expect(options()).toEqual([])
    expect(document.activeElement).toBe(trigger)
  })

  it('closes on a click outside and on Escape with the focus elsewhere', async () => {
    const wrapper = open()
    await wrapper.get('[data-test=select-trigger]').trigger('click')
    await settle()
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await settle()
    expect(options()).toEqual([])
    await wrapper.get('[data-test=select-trigger]').trigger('click')
    await settle()
    document.activeElement.blur()
    key(document.body, 'Escape')
    await settle()
    expect(options()).toEqual([])
  })

  it('a disabled selector takes no clicks; an empty one hides its ellipsis', async () => {
    const wrapper = open({ disabled: true })
    await wrapper.get('[data-test=select-trigger]').trigger('click')
    await settle()
    expect(options()).toEqual([])
    await wrapper.setProps({ disabled: false, modelValue: '' })
    expect(wrapper.find('.more').exists()).toBe(false)
    expect(wrapper.get('[data-test=select-value]').text()).toBe('—')
  })
})
