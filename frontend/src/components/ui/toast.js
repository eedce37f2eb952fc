// Toasts in the corner; several may stand at once.
import { ElNotification } from 'element-plus'
import 'element-plus/es/components/notification/style/css'

// Above the dialogs' backdrop, so a toast about a dialog's input stays readable.
export const TOAST_Z_INDEX = 4000

// Above the step pages' bottom bar, so a toast never covers Back or Continue.
export const TOAST_BOTTOM_OFFSET = 112

export function toast(title, message, type = 'success') {
  return ElNotification({ title, message, type, position: 'bottom-right', offset: TOAST_BOTTOM_OFFSET, zIndex: TOAST_Z_INDEX })
}

export const toastSuccess = (title, message) => toast(title, message, 'success')
export const toastError = (title, message) => toast(title, message, 'error')
