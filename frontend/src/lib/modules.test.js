import { describe, expect, it } from 'vitest'
import oddText from './fixtures/modular-odd.json?raw'
import oddExpected from './fixtures/modular-odd.expected.json?raw'
import {
  allModules,
  canEnable,
  disableAll,
  enableAll,
  indentLevel,
  isBroken,
  loadModuleList,
  orderModules,
  resetModules,
  splitModules,
  statusKey,
  summary,
  toggleModule,
  writeModuleStates,
} from './modules'

const mod = (key, enabled, dependencies = []) => ({ key, enabled, dependencies })
const states = (list) => Object.fromEntries(list.map((m) => [m.key, m.enabled]))
const order = (list) => list.map((m) => [m.key, m.level, m.orphan])

const chain = () => orderModules([mod('base', true), mod('net', true, ['base']), mod('wifi', true, ['net'])])

describe('module order', () => {
  it('lists roots in document order, each followed depth first by what depends on it', () => {
    const list = orderModules([
      mod('wifi', false, ['net']),
      mod('usb', true),
      mod('net', true, ['base']),
      mod('base', true),
      mod('usb-serial', false, ['usb']),
    ])
    expect(order(list)).toEqual([
      ['usb', 1, false],
      ['usb-serial', 2, false],
      ['base', 1, false],
      ['net', 2, false],
      ['wifi', 3, false],
    ])
  })

  it('lists a module with two roots once, under the root that comes first in the document', () => {
    const list = orderModules([mod('p', true), mod('q', true), mod('m', false, ['q', 'p'])])
    expect(order(list)).toEqual([
      ['p', 1, false],
      ['m', 2, false],
      ['q', 1, false],
    ])
  })

  it('lists modules whose chains reach no root (missing name, cycle) at the end as orphans', () => {
    const list = orderModules([
      mod('a', true, ['b']),
      mod('base', true),
      mod('b', true, ['a']),
      mod('ghost-user', true, ['ghost']),
      mod('net', true, ['base']),
      mod('deep', true, ['ghost-user']),
    ])
    expect(order(list)).toEqual([
      ['base', 1, false],
      ['net', 2, false],
      ['a', 1, true],
      ['b', 1, true],
      ['ghost-user', 1, true],
      ['deep', 1, true],
    ])
  })

  it('walks a cycle hanging under a root once', () => {
    const list = orderModules([mod('base', true), mod('a', false, ['base', 'b']), mod('b', false, ['a'])])
    expect(order(list)).toEqual([
      ['base', 1, false],
      ['a', 2, false],
      ['b', 3, false],
    ])
  })

  it.each([
    [1, 1],
    [2, 2],
    [3, 3],
    [7, 3],
  ])('level %i is indented as %i', (level, indent) => {
    expect(indentLevel({ level })).toBe(indent)
  })
})

describe('switch rules', () => {
  it('base off takes net and wifi down; base on again brings net but not wifi', () => {
    let list = chain()
    list = toggleModule(list, 'base')
    expect(states(list)).toEqual({ base: false, net: false, wifi: false })
    list = toggleModule(list, 'base')
    expect(states(list)).toEqual({ base: true, net: true, wifi: false })
  })

  it('a module with two roots can be switched on only when both are on', () => {
    let list = orderModules([mod('p', true), mod('q', false), mod('m', false, ['p', 'q'])])
    const m = () => list.find((x) => x.key === 'm')
    expect(canEnable(list, m())).toBe(false)
    expect(statusKey(list, m())).toBe('modules.dependency-not-satisfied')
    expect(toggleModule(list, 'm')).toBe(list)
    list = toggleModule(list, 'q')
    // Switching q on brings m along: both of its dependencies are on now.
    expect(states(list)).toEqual({ p: true, q: true, m: true })
    list = toggleModule(list, 'p')
    expect(states(list)).toEqual({ p: false, q: true, m: false })
    list = toggleModule(list, 'q')
    list = toggleModule(list, 'q')
    // One root on again does not switch on a module whose other root is off.
    expect(states(list)).toEqual({ p: false, q: true, m: false })
  })

  it('switching on reaches one step only', () => {
    let list = orderModules([mod('a', false), mod('b', false, ['a']), mod('c', false, ['b'])])
    list = toggleModule(list, 'a')
    expect(states(list)).toEqual({ a: true, b: true, c: false })
  })

  it('read-only ignores clicks', () => {
    const list = chain()
    expect(toggleModule(list, 'base', true)).toBe(list)
  })

  it('a broken module switched off can be switched back on; one never on stays off', () => {
    let list = orderModules([mod('base', true), mod('x', true, ['ghost']), mod('y', true, ['x']), mod('z', false, ['ghost'])])
    expect(list.find((m) => m.key === 'x').orphan).toBe(true)
    list = toggleModule(list, 'x')
    expect(states(list)).toEqual({ base: true, x: false, y: false, z: false })
    list = toggleModule(list, 'x')
    expect(states(list)).toEqual({ base: true, x: true, y: true, z: false })
    expect(toggleModule(list, 'z')).toBe(list)
    expect(statusKey(list, list.find((m) => m.key === 'z'))).toBe('modules.dependency-not-satisfied')
  })

  it('a cycle switched off comes back whole when one of it is switched on', () => {
    let list = orderModules([mod('base', true), mod('a', true, ['b']), mod('b', true, ['a', 'base'])])
    list = toggleModule(list, 'base')
    expect(states(list)).toEqual({ base: false, a: false, b: false })
    list = toggleModule(list, 'a')
    // b still needs base, which the document holds and which is off.
    expect(states(list)).toEqual({ base: false, a: true, b: false })
    list = toggleModule(list, 'base')
    expect(states(list)).toEqual({ base: true, a: true, b: true })
  })

  it.each([
    ['enabled module, dependencies on', 'net', true, false, 'modules.enabled'],
    ['disabled module that can be switched on', 'base', false, false, 'modules.disabled'],
  ])('status of %s', (_, key, enabled, broken, text) => {
    const list = chain().map((m) => (m.key === 'base' ? { ...m, enabled: key === 'base' ? enabled : true } : m))
    const m = list.find((x) => x.key === key)
    expect(isBroken(list, m)).toBe(broken)
    expect(statusKey(list, m)).toBe(text)
  })

  it('marks a module broken when a dependency is off or missing', () => {
    const list = orderModules([mod('base', false), mod('net', true, ['base']), mod('x', false, ['base', 'nope'])])
    expect(isBroken(list, list.find((m) => m.key === 'net'))).toBe(true)
    expect(isBroken(list, list.find((m) => m.key === 'x'))).toBe(true)
    expect(isBroken(list, list.find((m) => m.key === 'base'))).toBe(false)
  })
})

describe('broken modules', () => {
  it.each([
    ['a missing name', { g: { x: ['ghost'] } }, { x: { missing: ['ghost'], cycle: [] } }],
    ['a chain onto a missing name', { g: { x: ['ghost'], y: ['x'] } }, { x: { missing: ['ghost'], cycle: [] }, y: { missing: ['ghost'], cycle: [] } }],
    ['a cycle of two', { g: { a: ['b'], b: ['a'] } }, { a: { missing: [], cycle: ['a', 'b'] }, b: { missing: [], cycle: ['a', 'b'] } }],
    ['a module hanging under a cycle', { g: { a: ['b'], b: ['a'], c: ['a'] } }, { a: { missing: [], cycle: ['a', 'b'] }, b: { missing: [], cycle: ['a', 'b'] }, c: { missing: [], cycle: ['a', 'b'] } }],
    ['a module on itself', { g: { s: ['s'] } }, { s: { missing: [], cycle: ['s'] } }],
    ['a dependency in another group', { g1: { usb: [] }, g2: { audio: ['usb'] } }, {}],
  ])('%s', (_, shape, expected) => {
    const doc = Object.fromEntries(
      Object.entries(shape).map(([g, mods]) => [g, Object.fromEntries(Object.entries(mods).map(([k, deps]) => [k, { enabled: '1', dependencies: deps }]))]),
    )
    const { groups } = loadModuleList(JSON.stringify(doc))
    const broken = Object.fromEntries(
      groups.flatMap((g) => g.modules).filter((m) => m.broken).map((m) => [m.key, { missing: m.broken.missing, cycle: [...m.broken.cycle].sort() }]),
    )
    expect(broken).toEqual(expected)
  })
})

describe('dependencies across groups', () => {
  const text =
    '{"usb":{"CONFIG_USB":{"enabled":"1"},"CONFIG_USB_SERIAL":{"enabled":"1","dependencies":["CONFIG_USB"]}},' +
    '"sound":{"CONFIG_SND":{"enabled":"1"},"CONFIG_SND_USB_AUDIO":{"enabled":"0","dependencies":["CONFIG_SND","CONFIG_USB_SERIAL"]}}}'

  it('a dependency on a module of another group that is on is satisfied', () => {
    const { groups } = loadModuleList(text)
    const all = allModules(groups)
    const audio = all.find((m) => m.key === 'CONFIG_SND_USB_AUDIO')
    expect(audio.broken).toBe(null)
    expect(order(groups[1].modules)).toEqual([
      ['CONFIG_SND', 1, false],
      ['CONFIG_SND_USB_AUDIO', 2, false],
    ])
    expect(statusKey(all, audio)).toBe('modules.disabled')
    const next = toggleModule(all, 'CONFIG_SND_USB_AUDIO')
    expect(states(next).CONFIG_SND_USB_AUDIO).toBe(true)
  })

  it('switching the other group\'s module off takes the dependent down; its group Reset brings it back', () => {
    const { groups, loaded } = loadModuleList(text)
    let all = toggleModule(allModules(groups), 'CONFIG_SND_USB_AUDIO')
    all = toggleModule(all, 'CONFIG_USB')
    expect(states(all)).toEqual({ CONFIG_USB: false, CONFIG_USB_SERIAL: false, CONFIG_SND: true, CONFIG_SND_USB_AUDIO: false })
    all = resetModules(all, loaded[0])
    expect(states(all)).toEqual({ CONFIG_USB: true, CONFIG_USB_SERIAL: true, CONFIG_SND: true, CONFIG_SND_USB_AUDIO: false })
    const split = splitModules(groups, all)
    expect(split.map((g) => g.modules.map((m) => m.key))).toEqual([
      ['CONFIG_USB', 'CONFIG_USB_SERIAL'],
      ['CONFIG_SND', 'CONFIG_SND_USB_AUDIO'],
    ])
  })

  it('quick actions act on one group and keep the other groups sound', () => {
    const { groups } = loadModuleList(text)
    let all = toggleModule(allModules(groups), 'CONFIG_SND_USB_AUDIO')
    const usb = (m) => m.group === 0
    all = disableAll(all, usb)
    expect(states(all)).toEqual({ CONFIG_USB: false, CONFIG_USB_SERIAL: false, CONFIG_SND: true, CONFIG_SND_USB_AUDIO: false })
    all = enableAll(all, (m) => m.group === 1)
    expect(states(all).CONFIG_SND_USB_AUDIO).toBe(false)
    all = enableAll(all, usb)
    expect(states(all)).toEqual({ CONFIG_USB: true, CONFIG_USB_SERIAL: true, CONFIG_SND: true, CONFIG_SND_USB_AUDIO: false })
  })
})

describe('quick actions and summary', () => {
  it('Enable All walks the list and enables what can be enabled at that moment', () => {
    const list = orderModules([
      mod('base', false),
      mod('net', false, ['base']),
      mod('wifi', false, ['net']),
      mod('x', false, ['base', 'missing']),
      mod('orphan', false, ['ghost']),
    ])
    expect(states(enableAll(list))).toEqual({ base: true, net: true, wifi: true, x: false, orphan: false })
  })

  it('Disable All switches everything off, orphans included', () => {
    const list = orderModules([mod('base', true), mod('net', true, ['base']), mod('o', true, ['o'])])
    expect(Object.values(states(disableAll(list)))).toEqual([false, false, false])
  })

  it('Reset to Defaults gives the group back its loaded states', () => {
    const { groups, loaded } = loadModuleList(
      '{"g1":{"a":{"enabled":"1"}},"g2":{"base":{"enabled":"1"},"net":{"enabled":"0","dependencies":["base"]}}}',
    )
    let second = toggleModule(groups[1].modules, 'net')
    second = toggleModule(second, 'base')
    expect(states(second)).toEqual({ base: false, net: false })
    second = enableAll(second)
    expect(states(second)).toEqual({ base: true, net: true })
    expect(states(resetModules(second, loaded[1]))).toEqual({ base: true, net: false })
  })

  it('counts listed, enabled and disabled modules', () => {
    const list = orderModules([mod('base', true), mod('net', false, ['base']), mod('o', true, ['ghost'])])
    expect(summary(list)).toEqual({ total: 3, enabled: 2, disabled: 1 })
  })
})

describe('loading and saving', () => {
  const text = oddText

  it('reads groups and modules in document order, enabled exactly when "1"', () => {
    const { groups } = loadModuleList(text)
    expect(groups.map((g) => g.name)).toEqual(['zeta_group', 'alpha_group', 'empty_group'])
    expect(order(groups[0].modules)).toEqual([
      ['base', 1, false],
      ['net', 2, false],
      ['wifi', 3, false],
    ])
    expect(states(groups[0].modules)).toEqual({ wifi: false, base: true, net: true })
    expect(groups[1].modules.map((m) => m.key)).toEqual(['caf\\u00e9', 'x'])
    expect(groups[1].modules[1].dependencies).toEqual(['caf\\u00e9'])
  })

  it('writes the states into the read document and nothing else', () => {
    const { doc, groups } = loadModuleList(text)
    groups[0].modules = toggleModule(groups[0].modules, 'wifi')
    groups[1].modules = toggleModule(groups[1].modules, 'caf\\u00e9')
    const saved = writeModuleStates(doc, groups)
    expect(saved.ok).toBe(true)
    const expected = oddExpected
      .replace('"wifi":{"enabled":"0"', '"wifi":{"enabled":"1"')
      .replace('"caf\\u00e9":{"enabled":"1"', '"caf\\u00e9":{"enabled":"0"')
    expect(saved.text).toBe(expected)
    // The read document is left as read: a later save starts from it again.
    expect(writeModuleStates(doc, loadModuleList(text).groups).text).toBe(
      oddExpected,
    )
  })

  it('saves orphans with the state they have', () => {
    const { doc, groups } = loadModuleList('{"g":{"o":{"enabled":"1","dependencies":["ghost"]},"p":{"enabled":"0","dependencies":["p"]}}}')
    expect(writeModuleStates(doc, groups).text).toBe('{"g":{"o":{"enabled":"1","dependencies":["ghost"]},"p":{"enabled":"0","dependencies":["p"]}}}')
  })

  it('adds "enabled" to a module that had none', () => {
    const { doc, groups } = loadModuleList('{"g":{"a":{"x":1}}}')
    expect(writeModuleStates(doc, groups).text).toBe('{"g":{"a":{"x":1,"enabled":"0"}}}')
  })

  it('refuses to save when a module of the document has no record', () => {
    const { doc, groups } = loadModuleList('{"g":{"a":{"enabled":"1"},"b":{"enabled":"1"}}}')
    groups[0].modules = groups[0].modules.filter((m) => m.key !== 'b')
    expect(writeModuleStates(doc, groups)).toEqual({ ok: false, missing: 'g/b' })
  })

  it.each([['[]'], ['"text"'], ['{"g":'], ['not json']])('rejects %j', (bad) => {
    expect(() => loadModuleList(bad)).toThrow()
  })
})
