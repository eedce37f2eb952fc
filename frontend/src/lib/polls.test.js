import { describe, expect, it } from 'vitest'
import { createPolls } from './polls'

// A load whose calls stay out until `finish` settles the oldest one.
function heldLoad(calls, name) {
  const pending = []
  const load = () => {
    calls.push(name)
    return new Promise((resolve, reject) => pending.push({ resolve, reject }))
  }
  load.finish = async (failure) => {
    const call = pending.shift()
    failure ? call.reject(failure) : call.resolve()
    await Promise.resolve()
    await Promise.resolve()
  }
  return load
}

describe('createPolls', () => {
  it('runs every load in its order, and skips a load whose call is still out', async () => {
    const calls = []
    const loads = { usage: heldLoad(calls, 'usage'), table: heldLoad(calls, 'table') }
    const polls = createPolls(loads)
    polls.pollAll()
    polls.pollAll()
    expect(calls).toEqual(['usage', 'table'])
    await loads.table.finish()
    polls.pollAll()
    expect(calls).toEqual(['usage', 'table', 'table'])
  })

  it('a load that fails is asked again on the next poll', async () => {
    const calls = []
    const loads = { docker: heldLoad(calls, 'docker') }
    const polls = createPolls(loads)
    const first = polls.poll('docker')
    await loads.docker.finish(new Error('engine gone'))
    await expect(first).rejects.toThrow('engine gone')
    polls.poll('docker')
    expect(calls).toEqual(['docker', 'docker'])
  })
})
