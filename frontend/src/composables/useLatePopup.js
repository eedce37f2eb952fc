// A widget kit popup (tooltip, menu) of a button, built when the button is first
// used instead of with the page. Built with the page, the tool bar's tooltips and
// language menu were a good part of the start's mount work and memory, and most
// starts never open them; their code (the kit's popper and its positioning) comes
// in a chunk of its own, so the start script does not carry it either.
//
// The button sits in `host` (an element with `display: contents`); once wanted,
// `button` holds it and the template mounts the popup component with it as its
// virtual trigger, so the button is never re-created and keeps its focus. The
// popup arrives after the use that asked for it (its chunk loads first) and has
// missed it: `build(then)` keeps `then`, and `ready(popup)`, the popup
// component's `ready` event, calls it with the mounted popup.
import { shallowRef } from 'vue'

export function useLatePopup() {
  const host = shallowRef(null)
  const button = shallowRef(null)
  const popup = shallowRef(null)
  let pending = null

  function build(then) {
    if (popup.value) return
    if (then) pending = then
    if (button.value) return
    const target = host.value?.firstElementChild
    if (target) button.value = target
  }

  function ready(mounted) {
    popup.value = mounted
    const then = pending
    pending = null
    then?.(mounted, button.value)
  }

  return { host, button, popup, build, ready }
}
