// The full-window loading overlay with a centred text.
import { ElLoading } from 'element-plus'
import 'element-plus/es/components/loading/style/css'

export const OVERLAY_BACKGROUND = 'rgba(0, 0, 0, 0.7)'

// Answers the function that closes the overlay.
export function showLoading(text) {
  const overlay = ElLoading.service({ fullscreen: true, lock: true, text, background: OVERLAY_BACKGROUND })
  return () => overlay.close()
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
