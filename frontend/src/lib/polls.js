// Loads repeated on a timer. A load whose previous call has not come back yet
// is skipped, so a slow backend never piles up calls.
export function createPolls(loads) {
  const out = new Set()

  async function poll(name) {
    if (out.has(name)) return
    out.add(name)
    try {
      await loads[name]()
    } finally {
      out.delete(name)
    }
  }

  // Every load, in the order given.
  function pollAll() {
    for (const name of Object.keys(loads)) poll(name)
  }

  return { poll, pollAll }
}
