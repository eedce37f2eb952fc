// New-image notifications: the panel's list from a GetUserNotificationList answer,
// and what opening one writes into the product record.

const text = (v) => (v == null ? '' : String(v))

export function notificationFromRecord(r) {
  return {
    id: r.nid,
    platform: text(r.platform),
    chipset: text(r.chipset),
    boardname: text(r.boardname),
    system: text(r.system),
    distro: text(r.distro),
    source: r.source,
    memory: text(r.memory),
    storage: text(r.storage),
    updateTime: text(r.create_time),
    uniqueName: text(r.unique_name),
  }
}

// The list of an answer, or null when it holds no `data` list (the panel then
// keeps what it shows).
export function readNotifications(answerText) {
  let answer
  try {
    answer = typeof answerText === 'string' ? JSON.parse(answerText) : answerText
  } catch {
    return null
  }
  if (answer === null || typeof answer !== 'object' || !Array.isArray(answer.data)) return null
  return answer.data.filter((r) => r !== null && typeof r === 'object').map(notificationFromRecord)
}

// The product record with the notified board; the other fields keep their values.
export function productWithNotification(product, n) {
  return {
    ...product,
    platform: n.platform,
    chipSetName: n.chipset,
    boardName: n.boardname,
    systemVersion: n.system,
    distroVersion: n.distro,
    RAMSize: n.memory.toLowerCase(),
    storageType: n.storage.toLowerCase(),
  }
}

// Leaving these pages for product selection drops a running job's view: ask first.
export const WARN_ON_ROUTES = Object.freeze(['build', 'flash'])
export const needsWarning = (currentRoute) => WARN_ON_ROUTES.includes(currentRoute?.name)
