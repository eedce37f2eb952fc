// A shown modal dialog makes everything behind it inert (the page and any dialog
// beneath it), so neither pointer, keyboard nor screen reader reaches them; when
// it closes, the focus goes back to the control that opened it.
import { onBeforeUnmount } from 'vue'

// The element the application is mounted into: "the page behind".
export const PAGE_ROOT_ID = 'app'

const layers = [] // the shown dialogs' outermost elements, bottom to top
const madeInert = new Set() // only what we made inert is ours to release

function refresh() {
  // A dialog's element can only leave the document with its component, which
  // closes its layer first; a detached one is dropped all the same.
  for (let i = layers.length - 1; i >= 0; i--) if (!layers[i].isConnected) layers.splice(i, 1)
  const wanted = new Set()
  if (layers.length > 0) {
    const page = document.getElementById(PAGE_ROOT_ID)
    if (page) wanted.add(page)
    for (const el of layers.slice(0, -1)) wanted.add(el)
  }
  for (const el of madeInert) {
    if (wanted.has(el)) continue
    el.inert = false
    madeInert.delete(el)
  }
  for (const el of wanted) {
    if (el.inert) continue
    el.inert = true
    madeInert.add(el)
  }
}

// One layer's open and close, for code outside a component (the loading overlay).
export function modalLayer() {
  let element = null
  let opener = null

  function open(el) {
    if (element || !el) return
    const active = document.activeElement
    opener = active && active !== document.body && !el.contains(active) ? active : null
    element = el
    layers.push(el)
    refresh()
  }

  function close() {
    if (!element) return
    const el = element
    const active = document.activeElement
    const focusWasInside = !active || active === document.body || el.contains(active)
    layers.splice(layers.indexOf(el), 1)
    element = null
    refresh()
    const target = opener
    opener = null
    // The opener's side is no longer inert, so it can take the focus again.
    if (focusWasInside && target?.isConnected) target.focus()
  }

  return { open, close }
}

export function useModalLayer() {
  const layer = modalLayer()
  onBeforeUnmount(layer.close)
  return layer
}
