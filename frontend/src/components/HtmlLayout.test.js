import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import HtmlLayout from './HtmlLayout.vue'
import { mountWithApp, settle, waitUntil } from '../test/helpers'
import { setLocale } from '../i18n'

function viewerRouter() {
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/overview', name: 'overview', component: { render: () => null } },
      { path: '/html-layout', name: 'html-layout', component: { render: () => null } },
    ],
  })
}

let wrapper = null
async function open(url) {
  const router = viewerRouter()
  await router.push('/overview')
  await router.push({ name: 'html-layout', query: { url } })
  ;({ wrapper } = mountWithApp(HtmlLayout, { router, attachTo: document.body }))
  await settle()
  return router
}
const frame = () => wrapper.find('[data-test=viewer-frame]')
const overlayShown = () => {
  const mask = document.querySelector('.el-loading-mask.is-fullscreen')
  return mask !== null && mask.style.display !== 'none'
}

beforeEach(() => setLocale('en-US'))
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
})

describe('page viewer', () => {
  it('shows the address with a fresh time stamp in a sandboxed frame; the overlay goes once mounted', async () => {
    const before = Date.now()
    await open('http://127.0.0.1:1234/pages/sbom/x.html')
    const src = frame().attributes('src')
    const [, ts] = src.match(/^http:\/\/127\.0\.0\.1:1234\/pages\/sbom\/x\.html\?ts=(\d+)$/)
    expect(Number(ts)).toBeGreaterThanOrEqual(before)
    expect(frame().attributes('sandbox')).not.toContain('allow-top-navigation')
    await waitUntil(() => !overlayShown())
  })

  it('a second visit of the same report loads it again', async () => {
    await open('https://h/r.html')
    const first = frame().attributes('src')
    wrapper.unmount()
    await new Promise((r) => setTimeout(r, 5))
    await open('https://h/r.html')
    expect(frame().attributes('src')).not.toBe(first)
  })

  it('an address that is not a web page shows no frame', async () => {
    await open('javascript:window.parent.tarnwick.App.GetVersion()//')
    expect(frame().exists()).toBe(false)
  })

  it('BACK goes one step back in the history', async () => {
    const router = await open('https://h/r.html')
    wrapper.get('[data-test=viewer-back]').trigger('click')
    await waitUntil(() => router.currentRoute.value.name === 'overview')
  })
})
