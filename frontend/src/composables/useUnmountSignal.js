// Work that a component starts when it mounts and that outlives an await must not
// touch the component, the store or the window after the component is gone: the
// route may change while a backend call is pending. The signal aborts when the
// component unmounts; check it after every await, and hand it to listeners so
// they are removed with the component.
import { onBeforeUnmount } from 'vue'

export function useUnmountSignal() {
  const controller = new AbortController()
  onBeforeUnmount(() => controller.abort())
  return controller.signal
}
