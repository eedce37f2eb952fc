// Where a title may break. Japanese and Chinese leave no blanks between words, so
// the browser breaks between any two characters and a title can end in one lone
// character on a line of its own ("書き込|む"). These titles are cut into phrases
// instead: the words the language's segmenter finds, each one-character piece
// (a particle, a lone character, a mark) joined to the word before it. The title
// then breaks only between phrases.

const SPACELESS = /^(ja|zh)\b/i

const segmenters = new Map()
function segmenter(locale) {
  if (typeof Intl === 'undefined' || typeof Intl.Segmenter !== 'function') return null
  if (!segmenters.has(locale)) segmenters.set(locale, new Intl.Segmenter(locale, { granularity: 'word' }))
  return segmenters.get(locale)
}

// The phrases of `text` in `locale`, in order; joined they give the text back.
// Languages that put blanks between words answer the text whole.
export function phrases(text, locale) {
  const source = text == null ? '' : String(text)
  const cutter = SPACELESS.test(String(locale ?? '')) ? segmenter(locale) : null
  if (!cutter || source === '') return [source]
  const out = []
  for (const { segment } of cutter.segment(source)) {
    const lone = [...segment].length === 1 || segment.trim() === ''
    if (out.length > 0 && lone) out[out.length - 1] += segment
    else out.push(segment)
  }
  // A short first piece leans on what follows, so no line starts with one either.
  if (out.length > 1 && [...out[0]].length === 1) out.splice(0, 2, out[0] + out[1])
  return out
}
