// A question asked before something is done: `ask(yes, no)` shows it; the answer
// runs `yes` or `no` once and forgets both. An answer that comes after the
// component has gone runs nothing. `texts()` gives the question's dialog
// (`name`, `text`, `note`, `highlight` of a QuestionDialog); `dialog` is all of
// its properties: `<QuestionDialog v-bind="question.dialog.value" @answer="question.answer" />`.
import { computed, onBeforeUnmount, ref } from 'vue'

export function useConfirm(texts = () => ({})) {
  const open = ref(false)
  let pending = null

  function ask(yes, no) {
    pending = { yes, no }
    open.value = true
  }

  function answer(yes) {
    open.value = false
    const then = pending
    pending = null
    if (then) (yes ? then.yes : then.no)?.()
  }

  onBeforeUnmount(() => {
    pending = null
  })

  const dialog = computed(() => ({ ...texts(), modelValue: open.value }))

  return { open, ask, answer, dialog }
}
