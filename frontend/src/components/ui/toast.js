// Toasts in the corner; several may stand at once.
import { ElNotification } from 'element-plus'

export function toast(title, message, type = 'success') {
  return ElNotification({ title, message, type, position: 'bottom-right' })
}

export const toastSuccess = (title, message) => toast(title, message, 'success')
export const toastError = (title, message) => toast(title, message, 'error')
