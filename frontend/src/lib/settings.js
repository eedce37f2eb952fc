// The page's persisted user settings: one local-storage entry holding a JSON object
// with `language` (a locale code) and `theme` ("dark" or "light").

export const SETTINGS_KEY = 'BSP'

function defaultStorage() {
  return typeof window !== 'undefined' ? window.localStorage : undefined
}

export function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

// An absent entry is created as "{}". An entry that does not hold a JSON object
// (hand-edited, truncated) reads as empty and is left for the next write to replace.
export function readSettings(storage = defaultStorage()) {
  const raw = storage.getItem(SETTINGS_KEY)
  if (raw === null) {
    storage.setItem(SETTINGS_KEY, '{}')
    return {}
  }
  try {
    const value = JSON.parse(raw)
    return isPlainObject(value) ? value : {}
  } catch {
    return {}
  }
}

// Refuses anything but an object; answers whether it wrote.
export function writeSettings(value, storage = defaultStorage()) {
  if (!isPlainObject(value)) return false
  storage.setItem(SETTINGS_KEY, JSON.stringify(value))
  return true
}

// Reads, changes the given fields and writes back.
export function updateSettings(changes, storage = defaultStorage()) {
  const settings = { ...readSettings(storage), ...changes }
  writeSettings(settings, storage)
  return settings
}
