// True from the first moment `opened()` is true, and for good: a part mounted
// when it is first wanted (a dialog whose code loads then) stays mounted after
// it closes, so it keeps its state and its closing behaves as before.
import { ref, watch } from 'vue'

export function useOpenedOnce(opened) {
  const once = ref(false)
  watch(opened, (now) => now && (once.value = true), { immediate: true })
  return once
}
