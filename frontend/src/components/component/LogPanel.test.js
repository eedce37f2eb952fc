import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import LogPanel from './LogPanel.vue'
import { feedLog } from '../../lib/logFeed'
import { mountWithApp } from '../../test/helpers'
import { LINE, VIEW, browserLikeArea } from '../../test/scrollArea'

describe('log panel', () => {
  let items = feedLog([], 'compiling\n\r 3/10', 'build')
  items = feedLog(items, 'container started', 'docker')

  it.each([
    ['all', ['compiling', '3/10', 'container started']],
    ['build', ['compiling', '3/10']],
    ['docker', ['container started']],
  ])('filter %s shows %j', (filter, lines) => {
    const { wrapper } = mountWithApp(LogPanel, { props: { items, filter } })
    expect(wrapper.findAll('.log-line').map((l) => l.text())).toEqual(lines)
  })

  it('marks error and warning lines with a level, a colour class and an icon; other lines with none', () => {
    const log = feedLog(
      [],
      '[2025-05-01 10:00:00] [INFO] start\nWARNING: do_fetch: mirror slow\nERROR: do_compile: oe_runmake failed\n[2025-05-01 10:01:00] [Error] exit status 1\n',
      'build',
    )
    const { wrapper } = mountWithApp(LogPanel, { props: { items: log } })
    const lines = wrapper.findAll('.log-line').map((l) => [l.attributes('data-level') ?? '', l.classes().includes(l.attributes('data-level') ?? 'none'), l.find('svg').exists()])
    expect(lines).toEqual([
      ['', false, false],
      ['warning', true, true],
      ['error', true, true],
      ['error', true, true],
    ])
  })

  it('shows the spinner only while the job runs', async () => {
    const { wrapper } = mountWithApp(LogPanel, { props: { items, running: true } })
    expect(wrapper.find('.line-loader').exists()).toBe(true)
    await wrapper.setProps({ running: false })
    expect(wrapper.find('.line-loader').exists()).toBe(false)
  })
})

// The lines, and the spinner's line where there is one.
const rows = (el) => el.querySelectorAll('.log-line, .log-end, .log-panel > .line-loader').length

async function mountLog() {
  let log = []
  const { wrapper } = mountWithApp(LogPanel, { props: { items: log, running: true }, attachTo: document.body })
  const area = browserLikeArea(wrapper.get('.log-panel').element, rows)
  const output = async (lineCount) => {
    const chunk = Array.from({ length: lineCount }, (_, i) => `line ${log.length + i}`).join('\n')
    log = feedLog(log, chunk, 'build')
    await wrapper.setProps({ items: log })
    await nextTick()
  }
  const end = async () => {
    await wrapper.setProps({ running: false })
    await nextTick()
  }
  return { wrapper, area, output, end }
}

describe('log panel auto-scroll, with scroll events as a browser sends them', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('keeps following when a burst of output arrives before its own scroll is reported', async () => {
    const { area, output } = await mountLog()
    await output(30)
    area.frame()
    expect(area.top).toBe(area.maxTop())
    // Its own scroll (to 400) is reported at the next update; five more lines
    // (100 px, more than the 32 px of slack) come in before that.
    await output(5)
    area.frame()
    area.frame()
    expect(area.top).toBe(area.maxTop())
    expect(area.top).toBe((35 + 1) * LINE - VIEW) // the lines and the spinner's
    // And so on, update after update.
    for (let round = 0; round < 5; round++) {
      await output(3)
      area.frame()
      await output(4)
      area.frame()
    }
    area.frame()
    expect(area.top).toBe(area.maxTop())
  })

  it('keeps the place of a user who scrolled up, and follows again from within 32 px of the end', async () => {
    const { area, output } = await mountLog()
    await output(40)
    area.frame()
    area.frame()
    area.userScrollTo(100)
    area.frame()
    await output(10)
    area.frame()
    area.frame()
    expect(area.top).toBe(100)

    area.userScrollTo(area.maxTop() - 30)
    area.frame()
    await output(2)
    area.frame()
    area.frame()
    expect(area.top).toBe(area.maxTop())
  })

  it('a user who scrolls up while its own scroll is still unreported keeps the place', async () => {
    const { area, output } = await mountLog()
    await output(30)
    area.frame()
    area.userScrollTo(60)
    await output(5)
    area.frame()
    area.frame()
    expect(area.top).toBe(60)
  })

  it('keeps following when the job ends just before its last lines come', async () => {
    const { area, output, end } = await mountLog()
    await output(30)
    area.frame()
    area.frame()
    expect(area.top).toBe(area.maxTop())
    // The job's end takes the spinner away and something reads the layout; its
    // last two lines (40 px, more than the slack) come before the next update.
    await end()
    area.layout()
    await output(2)
    area.frame()
    area.frame()
    expect(area.top).toBe(area.maxTop())
  })

  it('follows while the buffer is full and old lines drop out at the top', async () => {
    const { wrapper, area, output } = await mountLog()
    for (let round = 0; round < 30; round++) {
      await output(7)
      area.frame()
    }
    area.frame()
    expect(wrapper.findAll('.log-line')).toHaveLength(100)
    expect(area.top).toBe((100 + 1) * LINE - VIEW)
  })
})
