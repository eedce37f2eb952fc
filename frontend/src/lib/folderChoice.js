// What a folder chooser's answer means. "" is a cancelled chooser: nothing was
// chosen, so whatever folder was chosen before stays. A failed chooser answers
// "err " + its reason + "!", which is no folder either.
export function folderChoice(answer) {
  if (typeof answer !== 'string' || answer === '') return { chosen: false, failure: '' }
  const failed = /^err (.*)!$/s.exec(answer)
  if (failed) return { chosen: false, failure: failed[1] }
  return { chosen: true, dir: answer }
}
