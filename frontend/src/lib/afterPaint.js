// Start-up work that waits on the program's answers, so cannot be in the first
// paint anyway (the shell's start-up checks, the notification list), waits for
// the frame the page is about to draw: it starts in a task of its own after the
// next animation frame, so neither its script nor the program's side of its
// calls comes before the window's first paint.
// A page that draws no frames (its window hidden) still starts it, a moment
// later.
export const PAINT_FALLBACK_MS = 200

export function afterNextPaint(scope = globalThis) {
  return new Promise((resolve) => {
    let done = false
    const finish = () => {
      if (done) return
      done = true
      scope.clearTimeout(fallback)
      resolve()
    }
    const fallback = scope.setTimeout(finish, PAINT_FALLBACK_MS)
    scope.requestAnimationFrame(() => scope.setTimeout(finish, 0))
  })
}
