import { describe, expect, it } from 'vitest'
import { frameAddress, isWebAddress } from './viewer'

describe('page viewer address', () => {
  it('appends the time stamp, so a second visit loads the page anew', () => {
    expect(frameAddress('http://127.0.0.1:8080/pages/sbom/1.html', 1700000000000)).toBe('http://127.0.0.1:8080/pages/sbom/1.html?ts=1700000000000')
    expect(frameAddress('https://h/r.html', 1)).not.toBe(frameAddress('https://h/r.html', 2))
  })

  it('an address with a query or a fragment keeps them', () => {
    expect(frameAddress('https://h/r?id=3#top', 5)).toBe('https://h/r?id=3&ts=5#top')
  })

  it.each([
    'javascript:window.parent.tarnwick.App.GetVersion()//',
    'data:text/html,<script>1</script>',
    'tarnwick://app/index.html',
    'file:///etc/passwd',
    '/pages/sbom/1.html',
    '',
    undefined,
  ])('%j is not shown', (url) => {
    expect(isWebAddress(url)).toBe(false)
    expect(frameAddress(url, 1)).toBe('')
  })
})
