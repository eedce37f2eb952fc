// What a row's buttons do: open the flash page or the row's job page, open its
// reports, retry its job (after the password and, for some builds, the token),
// stop or delete it after a question. The table is loaded again after each call.
import { computed, onBeforeUnmount, ref, watch } from 'vue'
import { useRouter } from 'vue-router'
import { useStore } from 'vuex'
import { useI18n } from 'vue-i18n'
import { callResult } from '../../bridge'
import { toastError } from '../ui/toast'
import { emptyProduct } from '../../store'
import { confirmationKeys, deleteCall, isBuildRow, isDimmed, retryCall, rowAction, rowButtons, rowProduct, stopCall, tokenNeeded } from '../../lib/imageTable'

const TOKEN_FOCUS_MS = 500

// `askPassword()` opens the password prompt; once it is validated the screen calls
// `retryPending()`.
export function useRowActions({ unmounted, reload, askPassword }) {
  const router = useRouter()
  const store = useStore()
  const { t } = useI18n()

  const pendingRetry = ref(null)
  const confirmation = ref(null) // { kind: 'stop' | 'delete', row }
  const tokenOpen = ref(false)
  const token = ref('')
  const tokenInput = ref(null)
  let tokenFocusTimer = null

  const confirmText = computed(() => (confirmation.value ? confirmationKeys(confirmation.value.kind, confirmation.value.row).map((k) => t(k)) : ['', '']))

  const allowed = (row, name) => rowButtons(row).some((b) => b.name === name && !b.disabled)
  const productOf = (row) => ({ ...emptyProduct(), ...rowProduct(row) })

  function open(row, name) {
    store.commit('SET_ACTION', rowAction(row))
    store.commit('SET_PRODUCT', productOf(row))
    router.push({ name })
  }

  function openLink(row, url) {
    if (isDimmed(row) || !url) return
    router.push({ name: 'html-layout', query: { url } })
  }

  async function retry(row) {
    pendingRetry.value = row
    const password = store.getters.adminPasswordState
    if (!password) {
      askPassword()
      return
    }
    if (tokenNeeded(row) && token.value.trim() === '') {
      tokenOpen.value = true
      return
    }
    const typed = token.value.trim()
    token.value = ''
    pendingRetry.value = null
    const [name, ...args] = retryCall(row, password, isBuildRow(row) ? typed : '')
    // The job's call settles when the job ends; the timer shows its progress meanwhile.
    await callResult(name, ...args)
    if (!unmounted.aborted) reload()
  }

  function retryPending() {
    const row = pendingRetry.value
    if (row) retry(row)
  }

  async function confirmYes() {
    const pending = confirmation.value
    if (!pending) return
    confirmation.value = null
    const [name, ...args] = pending.kind === 'delete' ? deleteCall(pending.row) : stopCall(pending.row)
    const result = await callResult(name, ...args)
    if (unmounted.aborted) return
    // A refused delete keeps the record; the backend's text says what it could not remove.
    if (pending.kind === 'delete' && !result.ok) toastError(t('dialog.error'), result.error)
    reload()
  }

  function closeConfirmation() {
    confirmation.value = null
  }

  function onButton(row, name) {
    if (!allowed(row, name)) return
    switch (name) {
      case 'flash':
        return open(row, 'flash')
      case 'view':
        return open(row, isBuildRow(row) ? 'build' : 'download')
      case 'retry':
        return retry(row)
      case 'stop':
      case 'delete':
        confirmation.value = { kind: name, row }
        return
      case 'cve':
        return openLink(row, row.sbomURL)
      case 'release':
        return openLink(row, row.releaseURL)
    }
  }

  watch(tokenOpen, (opened) => {
    clearTimeout(tokenFocusTimer)
    if (opened) tokenFocusTimer = setTimeout(() => tokenInput.value?.focus(), TOKEN_FOCUS_MS)
  })

  function tokenCancel() {
    tokenOpen.value = false
    token.value = ''
    pendingRetry.value = null
  }

  function tokenYes() {
    if (token.value.trim() === '') return
    tokenOpen.value = false
    retryPending()
  }

  onBeforeUnmount(() => clearTimeout(tokenFocusTimer))

  return { confirmation, confirmText, confirmYes, closeConfirmation, onButton, retryPending, token, tokenOpen, tokenInput, tokenCancel, tokenYes }
}
