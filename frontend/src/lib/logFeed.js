// The log panel's buffer: permanent lines plus at most one transient progress line
// per source (the text after a trailing "\r"), capped to the newest items.

export const LOG_CAP = 100

// Shared by every log panel of the page; only grows.
let nextId = 1

function makeItem(text, source, transient) {
  return Object.freeze({ id: nextId++, text, source, transient })
}

export function feedLog(items, chunk, source, cap = LOG_CAP) {
  const pieces = String(chunk).split('\n')
  let progress = null
  const last = pieces[pieces.length - 1]
  const lineCount = last.startsWith('\r') ? pieces.length - 1 : pieces.length
  if (lineCount < pieces.length) {
    const text = last.slice(1).trim()
    if (text !== '') progress = text
  }
  const lines = []
  for (let i = 0; i < lineCount; i++) {
    const text = pieces[i].trim()
    if (text !== '') lines.push(text)
  }
  const next = items.filter((item) => !(item.transient && item.source === source))
  for (const text of lines) next.push(makeItem(text, source, false))
  if (progress !== null) next.push(makeItem(progress, source, true))
  return next.length > cap ? next.slice(next.length - cap) : next
}

// The last `count` lines of a file's text (a final line feed ends the last line).
export function lastLines(text, count = LOG_CAP) {
  const lines = String(text ?? '').split('\n')
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop()
  return lines.slice(Math.max(0, lines.length - count))
}

// A finished or resumed job shows its log file: its last lines fed as one chunk.
export function reloadLog(fileText, source, cap = LOG_CAP) {
  return feedLog([], lastLines(fileText, LOG_CAP).join('\n'), source, cap)
}

// A chunk of output whose lines are redrawn with carriage returns (a transfer's
// progress): each line in the form it was last drawn, none kept as transient.
export function feedRedrawnLog(items, chunk, source, cap = LOG_CAP) {
  const lines = String(chunk ?? '')
    .trim()
    .split('\n')
    .map((line) => line.slice(line.lastIndexOf('\r') + 1))
  return feedLog(items, lines.join('\n'), source, cap)
}

// A log file's last lines as they stand, blank ones too.
export function fileLog(fileText, source, cap = LOG_CAP) {
  return lastLines(fileText, cap).map((text) => makeItem(text, source, false))
}
