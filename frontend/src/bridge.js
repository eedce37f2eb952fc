// The page's only way to the backend. The window shell provides
// window.tarnwick.App.<Operation>(...args) -> Promise and the event functions
// EventsOn / EventsOff / EventsEmit; this module calls them by name, catches every
// rejection and logs it without the secret arguments. Which arguments are
// secret comes from the backend's operation table, which the shell hands over
// as window.tarnwick.Operations ({ Name: { params, secrets } }).
import { onBeforeUnmount, onMounted } from 'vue'

const REDACTED = '[redacted]'

function runtime() {
  return typeof window !== 'undefined' ? window.tarnwick : undefined
}

export function bridgeAvailable() {
  return typeof runtime()?.App === 'object'
}

// The secret argument positions of an operation as the operation table lists
// them, or null when the table does not describe the operation (or there is no
// table): nothing is known about its arguments then.
export function secretPositions(name) {
  const entry = runtime()?.Operations?.[name]
  return Array.isArray(entry?.secrets) ? entry.secrets : null
}

// The arguments as they may be shown: secrets replaced, and any secret text that
// the error echoes removed as well. Every argument of an operation that the
// table does not describe counts as a secret.
export function redactCall(name, args, errorText) {
  const positions = secretPositions(name)
  const secrets = []
  const shown = args.map((arg, i) => {
    if (positions && !positions.includes(i)) return arg
    if (typeof arg === 'string' && arg !== '') secrets.push(arg)
    return REDACTED
  })
  let text = errorText == null ? '' : String(errorText)
  for (const secret of secrets) text = text.split(secret).join(REDACTED)
  return { args: shown, error: text }
}

function errorText(reason) {
  if (reason instanceof Error) return reason.message
  return typeof reason === 'string' ? reason : String(reason)
}

// Calls an operation; never rejects. Answers { ok: true, value } or { ok: false, error }
// where error is the backend's text (with any echoed secret removed).
export async function callResult(name, ...args) {
  try {
    const app = runtime()?.App
    if (!app || typeof app[name] !== 'function') throw new Error(`operation ${name} is not available`)
    const value = await app[name](...args)
    return { ok: true, value }
  } catch (reason) {
    const text = errorText(reason)
    const shown = redactCall(name, args, text)
    console.error(`[bridge] ${name} failed:`, shown.error, '; arguments:', JSON.stringify(shown.args))
    return { ok: false, error: shown.error }
  }
}

// Calls an operation; answers its value, or undefined when it was rejected.
export async function call(name, ...args) {
  const result = await callResult(name, ...args)
  return result.ok ? result.value : undefined
}

// Calls an operation and rejects with the error text (already logged) for screens
// that show or act on the failure.
export async function invoke(name, ...args) {
  const result = await callResult(name, ...args)
  if (!result.ok) throw new Error(result.error)
  return result.value
}

export function on(name, callback) {
  const rt = runtime()
  if (typeof rt?.EventsOn === 'function') rt.EventsOn(name, callback)
}

// Removes every callback of the name.
export function off(name) {
  const rt = runtime()
  if (typeof rt?.EventsOff === 'function') rt.EventsOff(name)
}

// Sends a page event; does nothing when the shell's emitter is absent.
export function emit(name, ...data) {
  const rt = runtime()
  if (typeof rt?.EventsEmit !== 'function') return false
  rt.EventsEmit(name, ...data)
  return true
}

// Subscribes a map of channel name -> callback; answers the function that
// unsubscribes every one of those names.
export function subscribe(handlers) {
  const names = Object.keys(handlers)
  for (const name of names) on(name, handlers[name])
  return () => names.forEach(off)
}

// For screens: subscribes on mount and unsubscribes on unmount. `handlers` may be
// a function, evaluated at mount time (channel names often depend on the product).
export function useChannels(handlers) {
  let unsubscribe = null
  onMounted(() => {
    unsubscribe = subscribe(typeof handlers === 'function' ? handlers() : handlers)
  })
  onBeforeUnmount(() => {
    unsubscribe?.()
    unsubscribe = null
  })
}

export default { call, callResult, invoke, on, off, emit, subscribe, useChannels, bridgeAvailable }
