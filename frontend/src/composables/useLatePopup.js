// A widget kit popup (tooltip, menu) of a button, built when the button is first
// used instead of with the page. Built with the page, the tool bar's tooltips and
// language menu were a good part of the start's mount work and memory, and most
// starts never open them.
//
// The button sits in `host` (an element with `display: contents`); once wanted,
// `button` holds it and the template mounts the popup with it as its virtual
// trigger, so the button is never re-created and keeps its focus. The popup
// missed the hover that built it: `build` calls `open` with the mounted popup
// while the pointer is still over the button.
import { nextTick, ref, shallowRef } from 'vue'

export function useLatePopup() {
  const host = ref(null)
  const button = shallowRef(null)
  const popup = ref(null)

  async function build(open) {
    if (button.value) return
    const target = host.value?.firstElementChild
    if (!target) return
    button.value = target
    await nextTick()
    if (open && popup.value && target.matches(':hover')) open(popup.value)
  }

  return { host, button, popup, build }
}
