// The page viewer's frame address.

// Only web pages are shown: any other scheme (javascript:, data:, the app's own)
// would run inside the app's page or reach its files.
export function isWebAddress(url) {
  if (typeof url !== 'string' || url === '') return false
  try {
    const u = new URL(url)
    return u.protocol === 'http:' || u.protocol === 'https:'
  } catch {
    return false
  }
}

// The address with a time stamp, so the page is always fetched anew. An address
// that already has a query gets the stamp as one more parameter.
export function frameAddress(url, now = Date.now()) {
  if (!isWebAddress(url)) return ''
  const hash = url.indexOf('#')
  const base = hash >= 0 ? url.slice(0, hash) : url
  const fragment = hash >= 0 ? url.slice(hash) : ''
  return `${base}${base.includes('?') ? '&' : '?'}ts=${now}${fragment}`
}
