// The kernel module list: groups read from the module document, each group's
// modules ordered under their dependencies, and the rules for switching them.
//
// A module record: { key, enabled, dependencies, level, orphan }.
// `orphan` marks a module whose dependency chains reach no module without
// dependencies (a dependency on a name that does not exist, or a cycle). The walk
// from the roots never reaches it; it is listed after the others, can be switched
// off but never on, and is saved with the state it has.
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

// Order: the modules without dependencies in document order, each followed depth
// first by the modules that name it (in document order); every module once, where
// the walk first reaches it; its level is its depth. Modules the walk never reaches
// follow at the end as orphans.
export function orderModules(modules) {
  const listed = new Set()
  const out = []
  const visit = (mod, level) => {
    listed.add(mod.key)
    out.push({ ...mod, dependencies: [...mod.dependencies], level, orphan: false })
    for (const child of modules) {
      if (!listed.has(child.key) && child.dependencies.includes(mod.key)) visit(child, level + 1)
    }
  }
  for (const mod of modules) {
    if (mod.dependencies.length === 0 && !listed.has(mod.key)) visit(mod, 1)
  }
  for (const mod of modules) {
    if (!listed.has(mod.key)) {
      listed.add(mod.key)
      out.push({ ...mod, dependencies: [...mod.dependencies], level: 1, orphan: true })
    }
  }
  return out
}

const byKey = (list) => new Map(list.map((m) => [m.key, m]))

// Whether a module that is off may be switched on.
export function canEnable(list, mod) {
  if (mod.orphan) return false
  if (mod.dependencies.length === 0) return true
  const index = byKey(list)
  return mod.dependencies.every((dep) => {
    const found = index.get(dep)
    return found !== undefined && !found.orphan && found.enabled
  })
}

// A dependency is missing or switched off.
export function isBroken(list, mod) {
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
  const off = [key]
  while (off.length > 0) {
    const k = off.pop()
    const m = index.get(k)
    if (!m.enabled) continue
    m.enabled = false
    for (const child of next) if (child.enabled && child.dependencies.includes(k)) off.push(child.key)
  }
  return next
}

// Walks the list in order and switches on what can be switched on at that moment.
export function enableAll(list) {
  const next = list.map((m) => ({ ...m }))
  for (const m of next) if (!m.enabled && canEnable(next, m)) m.enabled = true
  return next
}

export function disableAll(list) {
  return list.map((m) => ({ ...m, enabled: false }))
}

// Gives every module of the list back its state from `loaded` (same group, as read).
export function resetModules(list, loaded) {
  const initial = new Map(loaded.map((m) => [m.key, m.enabled]))
  return list.map((m) => ({ ...m, enabled: initial.has(m.key) ? initial.get(m.key) : m.enabled }))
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

// Reads a document into what the screen holds: the tree and the ordered groups.
export function loadModuleList(text) {
  const { doc, groups } = readModuleDocument(text)
  const ordered = groups.map((g) => ({ name: g.name, modules: orderModules(g.modules) }))
  return { doc, groups: ordered, loaded: ordered.map((g) => g.modules.map((m) => ({ key: m.key, enabled: m.enabled }))) }
}
