// The full-window loading overlay with a centred text.
import { nextTick } from 'vue'
import { ElLoading } from 'element-plus'
import 'element-plus/es/components/loading/style/css'
import { modalLayer } from '../../composables/useModalLayer'

export const OVERLAY_BACKGROUND = 'rgba(0, 0, 0, 0.7)'

// The kit has one full-window overlay, and calls that overlap share it: it shows
// the text of the newest call still waiting and closes when the last one closes.
const waiting = []
let overlay = null
let layer = null

// Answers the function that closes this use of the overlay (once; later calls
// do nothing, so they cannot close another caller's overlay).
export function showLoading(text) {
  const use = { text }
  waiting.push(use)
  if (overlay) overlay.setText(text)
  else {
    overlay = ElLoading.service({ fullscreen: true, lock: true, text, background: OVERLAY_BACKGROUND })
    layer = holdFocus(overlay.$el)
  }
  return () => {
    const index = waiting.indexOf(use)
    if (index < 0) return
    waiting.splice(index, 1)
    if (waiting.length > 0) {
      overlay.setText(waiting[waiting.length - 1].text)
      return
    }
    dismiss(overlay)
    layer?.close()
    layer = null
    overlay = null
  }
}

// The overlay blocks the keyboard as it blocks the mouse: everything behind it
// goes inert, the overlay takes the focus and keeps it (Tab goes nowhere), and
// when it closes the focus goes back where it was.
function holdFocus(mask) {
  if (!mask?.setAttribute) return null
  mask.setAttribute('tabindex', '-1')
  mask.setAttribute('role', 'alert')
  mask.setAttribute('aria-busy', 'true')
  mask.addEventListener('keydown', (event) => {
    event.preventDefault()
    event.stopPropagation()
  })
  const held = modalLayer()
  held.open(mask)
  mask.focus({ preventScroll: true })
  return held
}

// The kit's overlay takes clicks while it fades out, and one opened and closed
// within a tick is made visible by the kit's own next tick after the close (then
// stands until the fade's timer): either way a click just after the close would
// land on the mask. It lets clicks through at once and stays hidden.
function dismiss(instance) {
  const mask = instance.$el
  if (mask?.style) mask.style.pointerEvents = 'none'
  instance.close()
  nextTick(() => {
    instance.visible.value = false
  })
}

// Shows the overlay while `promise` is pending, whether it is fulfilled or rejected.
export async function withLoading(text, promise) {
  const close = showLoading(text)
  try {
    return await promise
  } finally {
    close()
  }
}
