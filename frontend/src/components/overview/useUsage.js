// The dashboard's host usage: what the dials and texts show, read from the
// backend on each poll.
import { shallowRef } from 'vue'
import { callResult } from '../../bridge'
import { initialUsage, keepDiskChoices, readUsage, sameFigures, withDisk } from '../../lib/usage'

export function useUsage(unmounted) {
  // `latest` is the last answer read, with every disk's figures, for choosing
  // another disk. A poll that changes nothing shown leaves `usage` as it was, so
  // the dashboard is not rendered again for it; one that changes a figure keeps
  // the shown list of disks when it lists the same, so the selector is not.
  const usage = shallowRef(initialUsage())
  let latest = usage.value

  async function refresh() {
    const result = await callResult('GetSystemInfo')
    if (unmounted.aborted || !result.ok) return
    const next = readUsage(result.value, latest)
    if (!next) return
    latest = next
    if (!sameFigures(usage.value, next)) usage.value = keepDiskChoices(usage.value, next)
  }

  function chooseDisk(mountpoint) {
    latest = withDisk(latest, mountpoint)
    usage.value = latest
  }

  return { usage, refresh, chooseDisk }
}
