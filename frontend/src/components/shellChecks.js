// The shell's start-up checks that belong to its dialogs: the licence agreement
// (before the version is shown) and the update check (after it), and what the
// shell does when those dialogs answer. Each check receives the shell's dialog
// state (a reactive object) to open what it finds, and the shell's unmount signal
// to check after each of its own awaits.
import { callResult } from '../bridge'
import { t } from '../i18n'
import { toastError } from './ui/toast'

// The fields of the shell's dialog state that these steps use.
export function dialogState() {
  return {
    updateOpen: false,
    // A newer version found while the agreement is still open waits for it.
    updateWaiting: false,
    updateVersion: '',
    updatePending: false,
    agreementOpen: false,
    agreementText: '',
    passwordOpen: false,
  }
}

// Opens the agreement dialog until the agreement has been accepted. A check that
// fails errs on the safe side and asks as well; the text is fetched either way so
// that there is something to read.
export async function agreementCheck(shell, unmounted) {
  const accepted = await callResult('CheckEULAAccepted')
  if (unmounted?.aborted || (accepted.ok && accepted.value === true)) return
  const content = await callResult('GetEULAContent')
  if (unmounted?.aborted) return
  if (content.ok && typeof content.value === 'string') shell.agreementText = content.value
  shell.agreementOpen = true
}

// The answer to the agreement dialog's `accept`: closes it for good once stored,
// and shows the update dialog if it waited for the agreement.
export async function acceptAgreement(shell) {
  const result = await callResult('AcceptEULA')
  if (result.ok) {
    shell.agreementOpen = false
    if (shell.updateWaiting) {
      shell.updateWaiting = false
      shell.updateOpen = true
    }
    return true
  }
  toastError(t('notification.error'), t('eula.failure-message'))
  return false
}

// Remembers the newer version and opens the update dialog when there is one. The
// agreement lies above every other dialog and leaves everything behind it inert,
// so while it is open the update dialog waits for it to be accepted. The shell is
// built anew each time a step screen is entered from the dashboard: a version the
// user put off with "Update Later" is not offered again in this run, a still
// newer one is.
export async function updateCheck(shell, unmounted, store) {
  const result = await callResult('CheckSystemUpdate')
  if (unmounted?.aborted || !result.ok) return
  let answer
  try {
    answer = JSON.parse(result.value)
  } catch {
    console.error('[update] unreadable update check answer')
    return
  }
  if (answer === null || typeof answer !== 'object') return
  shell.updateVersion = typeof answer.version === 'string' ? answer.version : ''
  if (answer.newest !== true) return
  if (store && shell.updateVersion === store.getters.updateLaterState) return
  if (shell.agreementOpen) shell.updateWaiting = true
  else shell.updateOpen = true
}

// The answer to the update dialog's "Update Later".
export function updateLater(shell, store) {
  store.commit('SET_UPDATE_LATER', shell.updateVersion)
}

// The answer to the update dialog's `start`: the update needs the administrator
// password; without a stored one the password prompt asks first.
export function startUpdate(shell, store) {
  const password = store.getters.adminPasswordState
  if (!password) {
    shell.updatePending = true
    shell.passwordOpen = true
    return null
  }
  return performUpdate(shell, password)
}

// After a valid password: the update that waited for it, if any.
export function passwordValidated(shell, store) {
  if (!shell.updatePending) return null
  shell.updatePending = false
  return performUpdate(shell, store.getters.adminPasswordState)
}

// The backend ends the program to install the update; the overlay says so and
// stays until the call settles (a failure is only logged, and the shell is usable
// again).
// The overlay's code is the widget kit's, which the start script does not carry.
export async function performUpdate(shell, password) {
  const { withLoading } = await import('./ui/loading')
  const text = `${t('page.app-update-loading')} ${t('page.app-update-closing')}`
  return withLoading(text, callResult('PerformSystemUpdate', shell.updateVersion, password))
}
