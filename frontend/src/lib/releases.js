// Release names as product selection shows and orders them. The decorated label is
// for people only: records, file and channel names carry the bare name
// (`bareRelease` in naming.js).

const NUMBERED = /^V(\d+)\.(\d+)\.(\d+)$/

export const LATEST = 'LATEST'

// "V2.0.0" -> "V2.0.0 (GA)", "V2.1.0" -> "V2.1.0 (BETA)", "V2.1.3" -> "V2.1.3 (ALPHA)";
// "LATEST" and names of any other form stay as they are.
export function releaseLabel(name) {
  const text = name == null ? '' : String(name)
  const m = NUMBERED.exec(text)
  if (!m) return text
  const minor = Number(m[2])
  const patch = Number(m[3])
  if (patch !== 0) return `${text} (ALPHA)`
  if (minor !== 0) return `${text} (BETA)`
  return `${text} (GA)`
}

// The numbers of a label's bare name after its leading "V"; a part that is not a
// number counts as 0, like a missing one.
function numbersOf(label) {
  const bare = String(label).split('(')[0].trim().replace(/^V/, '')
  return bare.split('.').map((part) => (/^\d+$/.test(part.trim()) ? Number(part) : 0))
}

// Larger first, position by position from the left; a missing position is 0.
export function compareReleaseLabels(a, b) {
  const x = numbersOf(a)
  const y = numbersOf(b)
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (y[i] ?? 0) - (x[i] ?? 0)
    if (d !== 0) return d
  }
  return 0
}

// Items (anything with a label, through `labelOf`) in showing order: "LATEST" first,
// then by number, larger first; equal ones keep their catalogue order.
export function orderReleases(items, labelOf = (item) => item) {
  return items
    .map((item, index) => ({ item, index, label: labelOf(item) }))
    .sort((p, q) => {
      const pl = p.label === LATEST
      const ql = q.label === LATEST
      if (pl !== ql) return pl ? -1 : 1
      return compareReleaseLabels(p.label, q.label) || p.index - q.index
    })
    .map((entry) => entry.item)
}
