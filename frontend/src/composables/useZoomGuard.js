// Control + wheel would zoom the web view; the guard cancels it from `start()`
// until the component unmounts. Starting after the component is gone does
// nothing, so a mount sequence may start it after its awaited steps.
import { useUnmountSignal } from './useUnmountSignal'

function cancelZoom(event) {
  if (event.ctrlKey) event.preventDefault()
}

export function useZoomGuard(target = window) {
  const unmounted = useUnmountSignal()
  let started = false
  return {
    start() {
      if (started || unmounted.aborted) return
      started = true
      // The listener may cancel (not passive); the signal removes it.
      target.addEventListener('wheel', cancelZoom, { passive: false, signal: unmounted })
    },
  }
}
