// The kernel module list: groups read from the module document, each group's
// modules ordered under their dependencies, and the rules for switching them.
//
// A module record: { key, group, enabled, dependencies, level, orphan, broken, loadedOn }.
// Dependencies are module names and may lie in any group, so the switch rules look
// a name up in the whole document (`list` below is every group's modules).
// `broken` is null, or { missing, cycle }: the names the module's dependency
// chains need that the document does not hold, and the names of a cycle on them.
// A broken module is never switched on unless it was on when read, so whatever the
// user switches off can be switched back without Reset. `orphan`: a broken module
// that the walk from the group's roots never reaches; it is listed at the end.
import { OrderedJsonError, member, parseOrdered, setMember, stringNode, writeOrdered } from './orderedJson'

// Reads the document: the ordered tree (kept for saving) and the groups in
// document order, each with its modules in document order (not yet ordered).
// Throws OrderedJsonError on text that is not a readable module document.
export function readModuleDocument(text) {
  const doc = parseOrdered(text)
  if (doc.kind !== 'object') throw new OrderedJsonError('the module list is not an object')
  const groups = []
  for (const [name, groupNode] of doc.entries) {
    if (groupNode.kind !== 'object') continue
    const modules = []
    for (const [key, moduleNode] of groupNode.entries) {
      if (moduleNode.kind !== 'object') continue
      const enabledNode = member(moduleNode, 'enabled')
      const depsNode = member(moduleNode, 'dependencies')
      modules.push({
        key,
        enabled: enabledNode?.kind === 'string' && enabledNode.raw === '1',
        dependencies: depsNode?.kind === 'array' ? depsNode.items.filter((n) => n.kind === 'string').map((n) => n.raw) : [],
      })
    }
    groups.push({ name, modules })
  }
  return { doc, groups }
}

// Finds, for every module of the document, what its dependency chains lack: names
// no group holds, and cycles. Answers a map from key to { missing, cycle } for the
// broken ones only.
export function findBroken(modules) {
  const index = byKey(modules)
  const result = new Map()
  const state = new Map() // key -> 'open' while on the walk's path, 'done' after
  const path = []
  const visit = (key) => {
    if (state.get(key) === 'done') return result.get(key) ?? null
    const mod = index.get(key)
    state.set(key, 'open')
    path.push(key)
    const missing = new Set()
    const cycle = new Set()
    for (const dep of mod.dependencies) {
      if (!index.has(dep)) {
        missing.add(dep)
      } else if (state.get(dep) === 'open') {
        for (const k of path.slice(path.indexOf(dep))) cycle.add(k)
      } else {
        const below = visit(dep)
        below?.missing.forEach((k) => missing.add(k))
        below?.cycle.forEach((k) => cycle.add(k))
      }
    }
    path.pop()
    state.set(key, 'done')
    const broken = missing.size > 0 || cycle.size > 0 ? { missing: [...missing], cycle: [...cycle] } : null
    if (broken) result.set(key, broken)
    return broken
  }
  for (const mod of modules) if (!state.has(mod.key)) visit(mod.key)
  // Every module on a cycle shares its verdict, whichever of them the walk entered first.
  for (const [, broken] of [...result]) {
    for (const k of broken.cycle) {
      const own = result.get(k) ?? { missing: [], cycle: [] }
      result.set(k, { missing: [...new Set([...own.missing, ...broken.missing])], cycle: [...new Set([...own.cycle, ...broken.cycle])] })
    }
  }
  return result
}

// Order: the modules without dependencies in their group (those naming only
// modules of other groups count as such), in document order, each followed depth
// first by the modules that name it (in document order); every module once, where
// the walk first reaches it; its level is its depth. Modules the walk never reaches
// follow at the end as orphans. `broken` (from findBroken over the whole
// document) marks what cannot be satisfied; by default the group alone is looked at.
export function orderModules(modules, broken = findBroken(modules)) {
  const own = new Set(modules.map((m) => m.key))
  const listed = new Set()
  const out = []
  const record = (mod, level, orphan) => ({
    ...mod,
    dependencies: [...mod.dependencies],
    level,
    orphan,
    broken: broken.get(mod.key) ?? null,
    loadedOn: mod.loadedOn ?? mod.enabled,
  })
  const visit = (mod, level) => {
    listed.add(mod.key)
    out.push(record(mod, level, false))
    for (const child of modules) {
      if (!listed.has(child.key) && child.dependencies.includes(mod.key)) visit(child, level + 1)
    }
  }
  for (const mod of modules) {
    const root = !broken.has(mod.key) && mod.dependencies.every((dep) => !own.has(dep))
    if (root && !listed.has(mod.key)) visit(mod, 1)
  }
  for (const mod of modules) {
    if (!listed.has(mod.key)) {
      listed.add(mod.key)
      out.push(record(mod, 1, true))
    }
  }
  return out
}

const byKey = (list) => new Map(list.map((m) => [m.key, m]))

// Whether a module that is off may be switched on: every dependency the document
// holds is on. A broken module only when it was on as read; the names it lacks
// and the other broken modules of its cycle cannot hold it back, or switching one
// of a cycle off could never be undone.
export function canEnable(list, mod) {
  if (mod.broken && !mod.loadedOn) return false
  const index = byKey(list)
  return mod.dependencies.every((dep) => {
    const found = index.get(dep)
    if (found === undefined) return Boolean(mod.broken)
    if (mod.broken && found.broken) return true
    return found.enabled
  })
}

// A dependency is missing or switched off.
export function isBroken(list, mod) {
  if (mod.broken) return true
  const index = byKey(list)
  return mod.dependencies.some((dep) => !index.get(dep)?.enabled)
}

export function statusKey(list, mod) {
  if (!mod.enabled && !canEnable(list, mod)) return 'modules.dependency-not-satisfied'
  return mod.enabled ? 'modules.enabled' : 'modules.disabled'
}

// Flips one module. Switching on also switches on the modules that name it (one
// step), those whose other dependencies are on as well: a module is never on while
// one of its dependencies is off. Switching off takes every module down each chain
// that depends on it. Answers the list unchanged when the click does nothing.
export function toggleModule(list, key, readonly = false) {
  if (readonly) return list
  const target = list.find((m) => m.key === key)
  if (!target) return list
  if (!target.enabled && !canEnable(list, target)) return list
  const next = list.map((m) => ({ ...m }))
  const index = byKey(next)
  if (!target.enabled) {
    index.get(key).enabled = true
    for (const m of next) {
      if (!m.enabled && m.dependencies.includes(key) && canEnable(next, m)) m.enabled = true
    }
    return next
  }
  switchOff(next, index, [key])
  return next
}

function switchOff(next, index, keys) {
  const off = [...keys]
  while (off.length > 0) {
    const k = off.pop()
    const m = index.get(k)
    if (!m.enabled) continue
    m.enabled = false
    for (const child of next) if (child.enabled && child.dependencies.includes(k)) off.push(child.key)
  }
}

const everyModule = () => true

// Walks the list in order and switches on what can be switched on at that moment;
// `within` picks the modules the action is for (one group), the others are looked up.
export function enableAll(list, within = everyModule) {
  const next = list.map((m) => ({ ...m }))
  for (const m of next) if (within(m) && !m.enabled && canEnable(next, m)) m.enabled = true
  return next
}

// Switches off the picked modules and, down every chain, what depends on them.
export function disableAll(list, within = everyModule) {
  const next = list.map((m) => ({ ...m }))
  switchOff(next, byKey(next), next.filter(within).map((m) => m.key))
  return next
}

// Gives the modules of `loaded` (one group, as read) back their states; a module
// elsewhere that depends on one switched off by that goes off too.
export function resetModules(list, loaded) {
  const initial = new Map(loaded.map((m) => [m.key, m.enabled]))
  const next = list.map((m) => ({ ...m, enabled: initial.has(m.key) ? initial.get(m.key) : m.enabled }))
  const index = byKey(next)
  const cleared = next.filter((m) => initial.has(m.key) && !m.enabled).map((m) => m.key)
  const dependents = next.filter((m) => !initial.has(m.key) && m.enabled && m.dependencies.some((d) => cleared.includes(d)))
  switchOff(next, index, dependents.map((m) => m.key))
  return next
}

export function summary(list) {
  const enabled = list.filter((m) => m.enabled).length
  return { total: list.length, enabled, disabled: list.length - enabled }
}

// Visual indent of a row: levels 1 to 3 indent by level, deeper rows as level 3.
export const indentLevel = (mod) => Math.min(3, Math.max(1, mod.level ?? 1))

// Writes the states of `groups` (lists as shown, same order as the document's
// groups) into the read document and answers its text. Every module of the
// document needs a record; a missing one answers { ok: false, missing }.
export function writeModuleStates(original, groups) {
  const doc = cloneNode(original)
  const byGroup = new Map(groups.map((g) => [g.name, byKey(g.modules)]))
  for (const [groupName, groupNode] of doc.entries) {
    if (groupNode.kind !== 'object') continue
    const records = byGroup.get(groupName)
    for (const [key, moduleNode] of groupNode.entries) {
      if (moduleNode.kind !== 'object') continue
      const record = records?.get(key)
      if (!record) return { ok: false, missing: `${groupName}/${key}` }
      setMember(moduleNode, 'enabled', stringNode(record.enabled ? '1' : '0'))
    }
  }
  return { ok: true, text: writeOrdered(doc) }
}

function cloneNode(node) {
  if (node.kind === 'object') return { kind: 'object', entries: node.entries.map(([k, v]) => [k, cloneNode(v)]) }
  if (node.kind === 'array') return { kind: 'array', items: node.items.map(cloneNode) }
  return { ...node }
}

// Every group's modules in one list, in group order: what the switch rules look at.
export const allModules = (groups) => groups.flatMap((g) => g.modules)

// Hands a changed whole list back to its groups (records keep their `group`).
export const splitModules = (groups, list) => groups.map((g, i) => ({ ...g, modules: list.filter((m) => m.group === i) }))

// Reads a document into what the screen holds: the tree and the ordered groups.
export function loadModuleList(text) {
  const { doc, groups } = readModuleDocument(text)
  const broken = findBroken(groups.flatMap((g) => g.modules))
  const ordered = groups.map((g, i) => ({ name: g.name, modules: orderModules(g.modules, broken).map((m) => ({ ...m, group: i })) }))
  return { doc, groups: ordered, loaded: ordered.map((g) => g.modules.map((m) => ({ key: m.key, enabled: m.enabled }))) }
}
