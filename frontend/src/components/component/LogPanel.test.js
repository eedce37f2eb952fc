import { describe, expect, it } from 'vitest'
import LogPanel from './LogPanel.vue'
import { feedLog } from '../../lib/logFeed'
import { mountWithApp } from '../../test/helpers'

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

  it('shows the spinner only while the job runs', async () => {
    const { wrapper } = mountWithApp(LogPanel, { props: { items, running: true } })
    expect(wrapper.find('.line-loader').exists()).toBe(true)
    await wrapper.setProps({ running: false })
    expect(wrapper.find('.line-loader').exists()).toBe(false)
  })
})
