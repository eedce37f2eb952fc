// Toasts in the corner; several may stand at once. The widget kit's notification
// comes in a chunk of its own with the first toast: most starts show none, and
// the start script need not carry it.

// Above the dialogs' backdrop, so a toast about a dialog's input stays readable.
export const TOAST_Z_INDEX = 4000

// Above the step pages' bottom bar, so a toast never covers Back or Continue.
export const TOAST_BOTTOM_OFFSET = 112

let kit = null
const notificationKit = () => (kit ??= import('./notificationKit'))

// Toasts asked for together show in the order asked.
export function toast(title, message, type = 'success') {
  return notificationKit()
    .then(({ ElNotification }) =>
      ElNotification({ title, message, type, position: 'bottom-right', offset: TOAST_BOTTOM_OFFSET, zIndex: TOAST_Z_INDEX }),
    )
    .catch((error) => console.error('A message could not be shown:', title, message, error))
}

export const toastSuccess = (title, message) => toast(title, message, 'success')
export const toastError = (title, message) => toast(title, message, 'error')
