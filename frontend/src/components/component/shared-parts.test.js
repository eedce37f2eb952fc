import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref, nextTick } from 'vue'
import Dialog from './Dialog.vue'
import StepButtons from './StepButtons.vue'
import AdminPasswordDialog from './AdminPasswordDialog.vue'
import AnimateLineLoader from './AnimateLineLoader.vue'
import { cleanEachTest, fakeRuntime, mountWithApp, settle, waitUntil } from '../../test/helpers'
import NotificationBell from './NotificationBell.vue'
import ButtonTip from './ButtonTip.vue'
import LanguageMenu from './LanguageMenu.vue'
import JobPanel from './JobPanel.vue'
import { setLocale } from '../../i18n'
import { texts } from '../../test/texts'

const ja = texts('ja-JP')

cleanEachTest()

describe('Dialog frame', () => {
  it('reports the close mark and stays shown until its owner hides it', async () => {
    const { wrapper } = mountWithApp(Dialog, { props: { modelValue: true }, attachTo: document.body })
    const close = document.querySelector('[data-test=dialog-close]')
    close.click()
    await nextTick()
    expect(wrapper.emitted('update:modelValue')).toEqual([[true]])
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(document.querySelector('.dialog-box')).not.toBeNull()
    await wrapper.setProps({ modelValue: false })
    expect(document.querySelector('.dialog-box')).toBeNull()
  })

  it('shows a title and footer buttons given as properties, and reports the button used', async () => {
    const actions = [
      { name: 'ask-cancel', text: 'Cancel' },
      { name: 'ask-yes', text: 'Yes', type: 'primary', disabled: true },
      { name: 'ask-erase', text: 'Erase', type: 'danger' },
    ]
    const { wrapper } = mountWithApp(Dialog, { props: { modelValue: true, title: 'Question', actions }, attachTo: document.body })
    expect(document.querySelector('.dialog-title').textContent).toBe('Question')
    const buttons = [...document.querySelectorAll('.dialog-bottom button')]
    expect(buttons.map((b) => [b.dataset.test, b.textContent.trim(), b.disabled])).toEqual([
      ['ask-cancel', 'Cancel', false],
      ['ask-yes', 'Yes', true],
      ['ask-erase', 'Erase', false],
    ])
    expect(buttons[1].classList.contains('el-button--primary')).toBe(true)
    expect(buttons[2].classList.contains('el-button--danger')).toBe(true)
    buttons[1].click()
    buttons[2].click()
    buttons[0].click()
    await nextTick()
    expect(wrapper.emitted('action')).toEqual([['ask-erase'], ['ask-cancel']])
    await wrapper.setProps({ actions: [] })
    expect(document.querySelector('.dialog-bottom')).toBeNull()
  })

  it('takes its width and height as minimum sizes, 600 x 220 unless told', () => {
    mountWithApp(Dialog, { props: { modelValue: true }, attachTo: document.body })
    const box = document.querySelector('.dialog-box')
    expect(box.style.minWidth).toBe('600px')
    expect(box.style.minHeight).toBe('220px')
    // No fixed width: content that cannot be narrower widens the box.
    expect(box.style.width).toBe('')
    expect(box.style.maxWidth).toBe('')
  })
})

// A page root (#app) holding an opener button and a mount point, as in the page.
function pageWithOpener() {
  document.body.innerHTML = '<div id="app"><button id="opener">open</button><div id="mount"></div></div>'
  return document.querySelector('#opener')
}

function dialogHost({ name = 'first', open = false, inner = null } = {}) {
  return defineComponent({
    setup() {
      const shown = ref(open)
      return () =>
        h('div', [
          h('button', { id: `open-${name}`, onClick: () => (shown.value = true) }, 'open'),
          h(
            Dialog,
            { modelValue: shown.value, onClose: () => (shown.value = false) },
            {
              header: () => `Header ${name}`,
              content: () => [h('p', `Content ${name}`), inner ? h(inner) : null],
              bottom: () => h('button', { id: `done-${name}`, onClick: () => (shown.value = false) }, 'done'),
            },
          ),
        ])
    },
  })
}

const backdropOf = (name) => [...document.querySelectorAll('.dialog-backdrop')].find((b) => b.textContent.includes(`Header ${name}`))

describe('Dialog frame and assistive technology', () => {
  it('is named by its header and labels its close mark in the page language', async () => {
    pageWithOpener()
    mountWithApp(dialogHost({ open: true }), { attachTo: '#mount' })
    await settle()
    const box = document.querySelector('.dialog-box')
    expect(box.getAttribute('role')).toBe('dialog')
    expect(box.getAttribute('aria-modal')).toBe('true')
    const title = document.getElementById(box.getAttribute('aria-labelledby'))
    expect(title.textContent).toBe('Header first')
    const close = document.querySelector('[data-test=dialog-close]')
    expect(close.getAttribute('aria-label')).toBe('Close')
    await setLocale('ja-JP')
    await nextTick()
    expect(close.getAttribute('aria-label')).toBe(ja.a11y.close)
  })

  it('makes the page behind inert while shown and gives the focus back to the opener', async () => {
    pageWithOpener()
    mountWithApp(dialogHost(), { attachTo: '#mount' })
    const page = document.querySelector('#app')
    const opener = document.querySelector('#open-first')
    opener.focus()
    opener.click()
    await settle()
    expect(page.inert).toBe(true)
    const box = document.querySelector('.dialog-box')
    expect(box.contains(document.activeElement)).toBe(true)
    expect(box.closest('[inert]')).toBeNull()

    document.querySelector('#done-first').click()
    await settle()
    expect(document.querySelector('.dialog-box')).toBeNull()
    expect(page.inert).toBe(false)
    expect(document.activeElement).toBe(opener)
  })

  it('a dialog over a dialog makes the lower one inert too, and each closing hands back one level', async () => {
    pageWithOpener()
    const Upper = dialogHost({ name: 'upper' })
    mountWithApp(dialogHost({ name: 'lower', inner: Upper }), { attachTo: '#mount' })
    const page = document.querySelector('#app')
    document.querySelector('#open-lower').focus()
    document.querySelector('#open-lower').click()
    await settle()
    const upperOpener = document.querySelector('#open-upper')
    upperOpener.focus()
    upperOpener.click()
    await settle()
    expect(page.inert).toBe(true)
    expect(backdropOf('lower').inert).toBe(true)
    expect(backdropOf('upper').inert).toBe(false)

    document.querySelector('#done-upper').click()
    await settle()
    expect(backdropOf('upper')).toBeUndefined()
    expect(backdropOf('lower').inert).toBe(false)
    expect(page.inert).toBe(true)
    expect(document.activeElement).toBe(upperOpener)

    document.querySelector('#done-lower').click()
    await settle()
    expect(page.inert).toBe(false)
    expect(document.activeElement).toBe(document.querySelector('#open-lower'))
  })

  it('a shown dialog that goes away with its screen releases the page', async () => {
    pageWithOpener()
    const { wrapper } = mountWithApp(dialogHost({ open: true }), { attachTo: '#mount' })
    await settle()
    expect(document.querySelector('#app').inert).toBe(true)
    wrapper.unmount()
    expect(document.querySelector('#app').inert).toBe(false)
    expect(document.querySelector('.dialog-box')).toBeNull()
  })

  it('leaves alone a page root that was inert before it opened', async () => {
    pageWithOpener()
    const page = document.querySelector('#app')
    page.inert = true
    const { wrapper } = mountWithApp(dialogHost({ open: true }), { attachTo: '#mount' })
    await settle()
    wrapper.unmount()
    expect(page.inert).toBe(true)
  })
})

describe('notification bell', () => {
  it.each([
    [0, 'en-US', 'Notifications', null],
    [3, 'en-US', 'Notifications, 3 unread', '3'],
    [12, 'ja-JP', ja.a11y['notifications-unread'].replace('{count}', '12'), '12'],
  ])('with %i unread in %s reads %j', async (count, code, label, badge) => {
    await setLocale(code)
    const { wrapper } = mountWithApp(NotificationBell, { props: { count } })
    expect(wrapper.attributes('aria-label')).toBe(label)
    const shown = wrapper.find('[data-test=notification-badge]')
    expect(shown.exists() ? shown.text() : null).toBe(badge)
  })
})

describe('job panel', () => {
  it.each([
    ['named', { wholeLog: 'F.log' }, [['OpenLogFile', '/ws/F', 'F.log']]],
    ['named beside the file buttons', { logFile: 'F.log', wholeLog: 'F_docker.log' }, [['OpenLogFile', '/ws/F', 'F_docker.log']]],
    ['not named', {}, null],
  ])('the whole log file, %s, opens from the tools row, never from inside the log', async (_, props, calls) => {
    const rt = (window.tarnwick = fakeRuntime({ OpenLogFile: () => null }))
    const { wrapper } = mountWithApp(JobPanel, {
      props: { name: 'build', logFolder: '/ws/F', ...props },
      slots: { default: '<div class="the-log">log lines</div>' },
    })
    const button = wrapper.find('[data-test=build-log-whole]')
    expect(button.exists()).toBe(calls !== null)
    if (!calls) return
    expect(button.element.closest('.log-tools')).not.toBeNull()
    expect(wrapper.get('.log-box').element.contains(button.element)).toBe(false)
    expect(button.text()).toBe('Open logfile')
    await button.trigger('click')
    expect(rt.calls).toEqual(calls)
    delete window.tarnwick
  })
})

describe('button tooltip', () => {
  const Tipped = defineComponent(() => () => h(ButtonTip, { content: 'Overview', showAfter: 0 }, () => h('button', { type: 'button' }, 'go')))
  const tipShown = () => [...document.querySelectorAll('.el-popper')].some((p) => p.textContent.includes('Overview'))

  it('is built on the first hover, around the same button, and then shows on hover', async () => {
    const { wrapper } = mountWithApp(Tipped, { attachTo: document.body })
    await settle()
    const button = wrapper.get('button').element
    expect(wrapper.findComponent({ name: 'ElTooltip' }).exists()).toBe(false)
    button.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }))
    // Its code comes in a chunk of its own.
    await waitUntil(() => wrapper.findComponent({ name: 'ElTooltip' }).exists())
    expect(wrapper.get('button').element).toBe(button)
    button.dispatchEvent(new MouseEvent('mouseenter'))
    await waitUntil(tipShown)
  })

  it.each(['Enter', 'NumpadEnter', 'Space'])('leaves %s to its button, which the keyboard presses with it', async (code) => {
    const { wrapper } = mountWithApp(Tipped, { attachTo: document.body })
    await settle()
    wrapper.get('button').element.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }))
    await waitUntil(() => wrapper.findComponent({ name: 'ElTooltip' }).exists())
    const key = new KeyboardEvent('keydown', { code, key: code === 'Space' ? ' ' : 'Enter', bubbles: true, cancelable: true })
    wrapper.get('button').element.dispatchEvent(key)
    expect(key.defaultPrevented).toBe(false)
  })
})

describe('language menu', () => {
  const menuItems = () => document.querySelectorAll('.el-dropdown-menu__item[data-locale]')
  const press = (target, key) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
    target.dispatchEvent(event)
    return event
  }

  // The menu's code arrives after the focus that asked for it: a key pressed
  // at once must not be lost.
  it.each(['Enter', ' ', 'ArrowDown'])('%j pressed as the globe takes the focus opens the menu once it has arrived', async (key) => {
    const { wrapper } = mountWithApp(LanguageMenu, { props: { label: 'Language', current: 'ja-JP' }, attachTo: document.body })
    const globe = wrapper.get('[data-test=tool-language]').element
    globe.dispatchEvent(new FocusEvent('focusin', { bubbles: true }))
    expect(press(globe, key).defaultPrevented).toBe(true)
    await waitUntil(() => menuItems().length === 5, 15000)
    expect([...menuItems()].filter((i) => i.dataset.current === 'true').map((i) => i.dataset.locale)).toEqual(['ja-JP'])
  })

  it('the focus alone builds it closed, and other keys keep their meaning', async () => {
    const { wrapper } = mountWithApp(LanguageMenu, { props: { label: 'Language' }, attachTo: document.body })
    const globe = wrapper.get('[data-test=tool-language]').element
    globe.dispatchEvent(new FocusEvent('focusin', { bubbles: true }))
    expect(press(globe, 'Tab').defaultPrevented).toBe(false)
    await waitUntil(() => wrapper.findComponent({ name: 'ElDropdown' }).exists(), 15000)
    await settle(10)
    expect(menuItems()).toHaveLength(0)
  })
})

describe('step buttons', () => {
  it('labels back and continue with their target steps in two lines', () => {
    const { wrapper } = mountWithApp(StepButtons, { props: { backStep: 2, continueStep: 4 } })
    expect(wrapper.get('[data-test=step-back]').text()).toBe('TO STEP 02BACK')
    expect(wrapper.get('[data-test=step-continue]').text()).toBe('TO STEP 04CONTINUE')
    expect(wrapper.find('[data-test=step-finish]').exists()).toBe(false)
  })

  it('shows the finish button', () => {
    const { wrapper } = mountWithApp(StepButtons, { props: { backStep: 3, finish: true } })
    expect(wrapper.get('[data-test=step-finish]').text()).toBe('FINISHAND EXIT')
  })

  it('a dimmed continue button takes no clicks', async () => {
    const { wrapper } = mountWithApp(StepButtons, {
      props: { backStep: 1, continueStep: 3, continueDisabled: true },
      attachTo: document.body,
    })
    const button = wrapper.get('[data-test=step-continue]')
    expect(button.attributes('disabled')).toBeDefined()
    button.element.click()
    await nextTick()
    expect(wrapper.emitted('continue')).toBeUndefined()
    await wrapper.setProps({ continueDisabled: false })
    button.element.click()
    expect(wrapper.emitted('continue')).toHaveLength(1)
  })
})

function passwordHost(variant, dismissible = false) {
  return defineComponent({
    setup() {
      const open = ref(true)
      const events = []
      return () =>
        h('div', [
          h(AdminPasswordDialog, {
            modelValue: open.value,
            'onUpdate:modelValue': (v) => (open.value = v),
            variant,
            dismissible,
            onValidated: () => events.push('validated'),
            onSubmit: () => events.push('submit'),
            onCancel: () => events.push('cancel'),
          }),
          h('span', { id: 'state', 'data-open': String(open.value), 'data-events': events.join(',') }),
        ])
    },
  })
}

async function typePassword(text) {
  const input = document.querySelector('[data-test=admin-password-input] input')
  input.value = text
  input.dispatchEvent(new Event('input'))
  await nextTick()
}
const confirmButton = () => document.querySelector('[data-test=admin-password-confirm]')
const isOpen = () => document.querySelector('.dialog-box') !== null

describe('administrator password prompt', () => {
  it('validating: stores only a password the backend accepts', async () => {
    const rt = (window.tarnwick = fakeRuntime({ ValidatePassword: (p) => p === 'right' }))
    const { store } = mountWithApp(passwordHost('validating'), { attachTo: document.body })
    expect(confirmButton().disabled).toBe(true)
    await typePassword('   ')
    expect(confirmButton().disabled).toBe(true)

    await typePassword('  wrong ')
    confirmButton().click()
    await settle()
    expect(rt.calls).toEqual([['ValidatePassword', 'wrong']])
    expect(store.getters.adminPasswordState).toBe('')
    expect(document.querySelector('[data-test=admin-password-invalid]').textContent).toBe('Password is invalid!')
    expect(isOpen()).toBe(true)

    await typePassword('right')
    confirmButton().click()
    await settle()
    expect(store.getters.adminPasswordState).toBe('right')
    expect(isOpen()).toBe(false)
  })

  it('validating: a rejection counts as invalid, and the close mark keeps the prompt unless dismissible', async () => {
    window.tarnwick = fakeRuntime({ ValidatePassword: () => Promise.reject('sudo missing') })
    mountWithApp(passwordHost('validating'), { attachTo: document.body })
    await typePassword('pw')
    confirmButton().click()
    await settle()
    expect(document.querySelector('[data-test=admin-password-invalid]')).not.toBeNull()
    document.querySelector('[data-test=dialog-close]').click()
    await settle()
    expect(isOpen()).toBe(true)
  })

  it('validating and dismissible: the close mark closes without storing', async () => {
    window.tarnwick = fakeRuntime({})
    const { store } = mountWithApp(passwordHost('validating', true), { attachTo: document.body })
    document.querySelector('[data-test=dialog-close]').click()
    await settle()
    expect(isOpen()).toBe(false)
    expect(store.getters.adminPasswordState).toBe('')
  })

  it('storing: keeps the trimmed password without asking the backend; cancel clears it', async () => {
    const rt = (window.tarnwick = fakeRuntime({}))
    const { store } = mountWithApp(passwordHost('storing'), { attachTo: document.body })
    await typePassword('  secret  ')
    confirmButton().click()
    await settle()
    expect(store.getters.adminPasswordState).toBe('secret')
    expect(rt.calls).toEqual([])
    expect(document.querySelector('#state').dataset.events).toBe('submit')
  })

  it('storing: the close mark clears the stored password', async () => {
    window.tarnwick = fakeRuntime({})
    const { store } = mountWithApp(passwordHost('storing'), { attachTo: document.body })
    store.commit('SET_ADMIN_PASSWORD', 'old')
    document.querySelector('[data-test=dialog-close]').click()
    await settle()
    expect(store.getters.adminPasswordState).toBe('')
    expect(isOpen()).toBe(false)
    expect(document.querySelector('#state').dataset.events).toBe('cancel')
  })

  it('has the default size of the page\'s dialogs', () => {
    window.tarnwick = fakeRuntime({})
    mountWithApp(passwordHost('storing'), { attachTo: document.body })
    const box = document.querySelector('.dialog-box')
    expect([box.style.minWidth, box.style.minHeight]).toEqual(['600px', '220px'])
  })

  it('shows and clears the password with buttons the keyboard reaches, labelled in the page language', async () => {
    window.tarnwick = fakeRuntime({})
    mountWithApp(passwordHost('storing'), { attachTo: document.body })
    const input = () => document.querySelector('[data-test=admin-password-input] input')
    const show = () => document.querySelector('[data-test=admin-password-show]')
    const clear = () => document.querySelector('[data-test=admin-password-clear]')
    // The kit's own marks cannot take the focus; they are not used.
    expect(document.querySelector('.el-input__password, .el-input__clear')).toBeNull()
    expect(clear()).toBeNull()
    await typePassword('secret')

    // Buttons in the dialog's Tab order, right after the input.
    const order = [...document.querySelectorAll('.dialog-box button, .dialog-box input')].filter(
      (el) => !el.disabled && el.tabIndex >= 0,
    )
    expect(order.indexOf(clear())).toBe(order.indexOf(input()) + 1)
    expect(order.indexOf(show())).toBe(order.indexOf(input()) + 2)
    expect([show().type, clear().type]).toEqual(['button', 'button'])
    expect(show().getAttribute('aria-label')).toBe('Show password')
    expect(clear().getAttribute('aria-label')).toBe('Clear')

    expect(input().type).toBe('password')
    show().focus()
    show().click()
    await nextTick()
    expect(input().type).toBe('text')
    expect(show().getAttribute('aria-pressed')).toBe('true')
    show().click()
    await nextTick()
    expect(input().type).toBe('password')

    clear().click()
    await nextTick()
    expect(input().value).toBe('')
    expect(document.activeElement).toBe(input())
    expect(clear()).toBeNull()

    await setLocale('ko-KR')
    await nextTick()
    expect(show().getAttribute('aria-label')).toBe('비밀번호 표시')
  })

  it('focuses the input 500 ms after opening', async () => {
    vi.useFakeTimers()
    window.tarnwick = fakeRuntime({})
    mountWithApp(passwordHost('storing'), { attachTo: document.body })
    const input = document.querySelector('[data-test=admin-password-input] input')
    vi.advanceTimersByTime(400)
    expect(document.activeElement).not.toBe(input)
    vi.advanceTimersByTime(150)
    expect(document.activeElement).toBe(input)
  })
})

describe('spinner', () => {
  it('cycles | / - \\ every interval', async () => {
    vi.useFakeTimers()
    const { wrapper } = mountWithApp(AnimateLineLoader, { props: { interval: 200 } })
    const seen = [wrapper.text()]
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(200)
      await nextTick()
      seen.push(wrapper.text())
    }
    expect(seen).toEqual(['|', '/', '-', '\\', '|'])
  })
})

describe('Dialog frame and the keyboard', () => {
  it('Escape acts as the close mark, only when the frame has one', async () => {
    const { wrapper } = mountWithApp(Dialog, { props: { modelValue: true }, attachTo: document.body })
    const box = document.querySelector('.dialog-box')
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toHaveLength(1)
    await wrapper.setProps({ closable: false })
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(document.querySelector('[data-test=dialog-close]')).toBeNull()
  })

  it('keeps Tab inside the box', async () => {
    const Host = defineComponent({
      setup: () => () =>
        h(Dialog, { modelValue: true }, {
          content: () => h('input', { id: 'first-input' }),
          bottom: () => h('button', { id: 'last-button' }, 'ok'),
        }),
    })
    mountWithApp(Host, { attachTo: document.body })
    const closeMark = document.querySelector('[data-test=dialog-close]')
    const last = document.querySelector('#last-button')
    last.focus()
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })
    last.dispatchEvent(tab)
    expect(tab.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(closeMark)
    const back = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true })
    closeMark.dispatchEvent(back)
    expect(document.activeElement).toBe(last)
  })
})
