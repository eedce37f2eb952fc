// Release notes of newer versions, as the update dialog shows them.

// The sections in their order: heading key and the notes' list key.
export const NOTE_SECTIONS = Object.freeze([
  { key: 'app-update.new-feature', list: 'New Features' },
  { key: 'app-update.enhancement', list: 'Enhancement' },
  { key: 'app-update.bug-fix', list: 'Bug Fix' },
])

// The list of a FetchSystemUpdateNotes answer; empty for "", "null" and anything
// that is not a list.
export function readUpdateNotes(answerText) {
  if (typeof answerText !== 'string' || answerText === '' || answerText === 'null') return []
  try {
    const list = JSON.parse(answerText)
    return Array.isArray(list) ? list.filter((n) => n !== null && typeof n === 'object') : []
  } catch {
    return []
  }
}

// The non-empty sections of one version's notes: [{ key, items }].
export function noteSections(note) {
  const notes = note?.releaseNotes
  if (notes === null || typeof notes !== 'object') return []
  return NOTE_SECTIONS.map(({ key, list }) => ({ key, items: Array.isArray(notes[list]) ? notes[list].map(String) : [] })).filter(
    (s) => s.items.length > 0,
  )
}

// What the pager shows at `index` of `count` versions.
export function pager(index, count) {
  return { previous: index > 0, next: index < count - 1, counter: count > 1 ? `${index + 1} / ${count}` : '' }
}
