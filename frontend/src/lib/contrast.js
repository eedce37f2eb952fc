// Colour contrast as the accessibility guidelines measure it: the relative
// luminance of two sRGB colours, and their ratio from 1 (same) to 21 (black on white).

// "#rgb", "#rrggbb", "rgb(r, g, b)" or "rgba(r, g, b, a)" -> [r, g, b, a] (0-255, alpha 0-1).
export function parseColour(text) {
  const value = String(text).trim().toLowerCase()
  let m = /^#([0-9a-f]{3})$/.exec(value)
  if (m) return [...m[1]].map((c) => parseInt(c + c, 16)).concat(1)
  m = /^#([0-9a-f]{6})$/.exec(value)
  if (m) return [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16)).concat(1)
  m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(value)
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])]
  throw new Error(`not a colour: ${text}`)
}

// A half-transparent colour as it shows over an opaque one.
export function over(top, below) {
  const [r, g, b, a] = parseColour(top)
  const base = parseColour(below)
  return `rgb(${[r, g, b].map((c, i) => Math.round(c * a + base[i] * (1 - a))).join(', ')})`
}

export function luminance(colour) {
  const [r, g, b, a] = parseColour(colour)
  if (a !== 1) throw new Error(`blend ${colour} over its background first`)
  const channel = (c) => {
    const s = c / 255
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
}

export function contrastRatio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}
