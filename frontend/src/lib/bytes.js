// Byte counts as the dashboard shows them: one decimal, a blank and the unit.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

// 1536 -> "1.5 KB", 0 -> "0.0 B"; anything that is not a count of bytes reads as 0.
export function byteText(bytes) {
  let value = Number(bytes)
  if (!Number.isFinite(value) || value < 0) value = 0
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`
}
