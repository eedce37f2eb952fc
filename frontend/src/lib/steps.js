// Step lists of the step indicator and the numbering shared with the step buttons.
import { flowOf, stepNumberIn } from './flows'

// The catalogue key of a step's label in the indicator.
export const stepTextKey = (step) => `side-menu.${step}-page`

// Any action without a flow of its own walks the download-and-flash steps.
export function stepKeysFor(action) {
  return flowOf(action).steps
}

export function twoDigits(n) {
  return String(n).padStart(2, '0')
}

// Position (from 1) of a step in the action's flow, 0 when it is not part of it.
export function stepNumber(action, key) {
  return stepNumberIn(flowOf(action), key)
}

// Each entry is P% of the row less 12 px, P = 100 / count rounded to four decimals.
export function stepWidth(count) {
  const percent = Math.round((100 / count) * 10000) / 10000
  return `calc(${percent}% - 12px)`
}

// The entries for the indicator; `translate` maps a catalogue key to its text.
// Exactly the entry of the current step is selected; when the current step is
// not in the list the first entry stays selected.
export function buildSteps(action, currentKey, translate) {
  const keys = stepKeysFor(action)
  const current = keys.includes(currentKey) ? currentKey : keys[0]
  const width = stepWidth(keys.length)
  return keys.map((key, i) => ({
    key,
    number: twoDigits(i + 1),
    text: translate(stepTextKey(key)),
    selected: key === current,
    small: key === 'environment',
    width,
  }))
}

export function selectStep(steps, currentKey) {
  if (!steps.some((s) => s.key === currentKey)) return steps
  return steps.map((s) => ({ ...s, selected: s.key === currentKey }))
}
