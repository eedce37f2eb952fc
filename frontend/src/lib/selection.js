// Product selection: the seven levels of the catalogue, the automatic choice at
// each level and the cascade from platform down to storage type. The screen keeps
// the state in a reactive object and wires the backend calls in through `ctx`;
// everything here is plain logic.
import { bareRelease } from './naming'
import { LATEST, orderReleases, releaseLabel } from './releases'
import { emptyCache } from './downloadsCache'
import { shownLocale } from './locales'
import { BUILD_ACTIONS, buildsImage, downloadsImage, flashesFile } from './flows'

export const LEVEL_KEYS = Object.freeze(['platform', 'chipset', 'board', 'system', 'release', 'ram', 'storage'])

// The levels whose entries may carry `lock`; they keep a none-available flag.
export const LOCKED_LEVELS = Object.freeze(['platform', 'chipset', 'board', 'system'])

export { BUILD_ACTIONS }
export const isBuildAction = buildsImage

// The array of the level below a chosen entry; undefined when the entry lacks it.
const ENTRIES_BELOW = {
  chipset: (platform) => platform?.chipset,
  board: (chipset) => chipset?.product,
  system: (board) => board?.osDistro,
}

const text = (v) => (v == null ? '' : String(v))
const lower = (v) => text(v).toLowerCase()

function emptyLevel() {
  return { value: '', entries: [], options: [], none: false }
}

export function createSelectionState() {
  return {
    lock: false,
    levels: Object.fromEntries(LEVEL_KEYS.map((key) => [key, emptyLevel()])),
    buildRam: [],
    manifest: '',
    branch: '',
    tokenRequired: false,
    // The system offers releases, but a download takes none of them (all LATEST).
    buildOnly: false,
    yocto: false,
    urls: { download: '', checksum: '', sbom: '', release: '' },
    modular: false,
    cache: emptyCache(),
    workspace: '',
    flashDir: '',
  }
}

// One option per entry: its name (a storage entry's type), whether it is installed,
// and whether it is disabled (the entry's lock, on the levels that have one).
export function makeOptions(key, entries) {
  return entries.map((entry) => ({
    name: text(key === 'storage' ? entry?.type : entry?.name),
    installed: false,
    disabled: LOCKED_LEVELS.includes(key) ? entry?.lock === true : false,
  }))
}

// The name a level prefers, from an earlier product record.
export function preferredMatcher(key, product) {
  const p = product ?? {}
  switch (key) {
    case 'platform':
      return (name) => name === text(p.platform)
    case 'chipset':
      return (name) => name === text(p.chipSetName)
    case 'board':
      return (name) => name === text(p.boardName)
    case 'system':
      return (name) => name === text(p.systemVersion)
    case 'release':
      return (name) => text(p.distroVersion) !== '' && name === releaseLabel(text(p.distroVersion))
    case 'ram':
      return (name) => text(p.RAMSize) !== '' && lower(name) === text(p.RAMSize)
    case 'storage':
      return (name) => text(p.storageType) !== '' && lower(name) === text(p.storageType)
    default:
      return () => false
  }
}

// The automatic choice among a level's options: the preferred one that is not
// disabled, else the first that is not disabled; null when every one is disabled.
export function pickOption(options, prefers) {
  const usable = options.filter((o) => !o.disabled)
  return usable.find((o) => prefers(o.name)) ?? usable[0] ?? null
}

// The entry behind a level's chosen value.
export function chosenEntry(level) {
  const index = level.options.findIndex((o) => o.name === level.value && !o.disabled)
  return index >= 0 ? level.entries[index] : undefined
}

// Continuing is barred while the whole catalogue is locked or one of the four
// locking levels offers entries but none that may be chosen.
export function continueBarred(state) {
  return state.lock === true || LOCKED_LEVELS.some((key) => state.levels[key].none)
}

export function selectorDisabled(state, key) {
  if (!LOCKED_LEVELS.includes(key)) return false
  return state.lock === true || state.levels[key].none
}

// Marker file names whose presence marks options as installed, and the options
// they belong to: per storage option for a download, per RAM size option otherwise.
export function installedMarkers(state, action) {
  const v = (key) => state.levels[key].value
  const head = [v('platform'), v('chipset'), v('board'), v('system'), bareRelease(v('release'))]
  if (downloadsImage(action)) {
    const options = state.levels.storage.options
    return {
      level: 'storage',
      options,
      names: options.map((o) => [...head, lower(v('ram')), lower(o.name)].join('_') + '_download.check'),
    }
  }
  const options = state.levels.ram.options
  return {
    level: 'ram',
    options,
    names: options.map((o) => [...head, lower(o.name)].join('_') + '_build.check'),
  }
}

// The development-only warning for a system in a language: the first key of
// `image_dev_only` that occurs in the system name (letter case ignored) and has a
// text for that language. A language without a catalogue is shown in English, so
// its warning is the English one: looked up under the raw code, a user on such a
// locale would continue to a development-only image without being told.
export function devOnlyWarning(guiSettings, systemName, locale) {
  const table = guiSettings?.image_dev_only
  if (table == null || typeof table !== 'object') return ''
  const name = lower(systemName)
  const language = shownLocale(locale)
  for (const [key, texts] of Object.entries(table)) {
    if (key === '' || !name.includes(key.toLowerCase())) continue
    const warning = texts?.[language]
    if (typeof warning === 'string' && warning !== '') return warning
  }
  return ''
}

// The checks of Continue, in order; answers the catalogue key of the first that
// fails, or '' when all pass. `validateDirectory(dir)` answers true when usable.
export async function continueCheck(state, action, validateDirectory) {
  const direct = flashesFile(action)
  const dir = direct ? state.flashDir : state.workspace
  if (text(dir) === '') return direct ? 'environment.error-flash-path' : 'environment.error-workspace'
  if ((await validateDirectory(dir)) !== true) {
    return direct ? 'environment.error-flash-path-no-permission' : 'environment.error-workspace-no-permission'
  }
  // Before the manifest: the empty release says why it is empty.
  if (downloadsImage(action) && state.buildOnly) return 'environment.error-build-only'
  if (text(state.manifest) === '') return 'environment.error-manifest'
  if (text(state.branch) === '') return 'environment.error-branch-name'
  if (downloadsImage(action) && text(state.urls.download) === '') return 'environment.error-download-url'
  return ''
}

/**
 * The cascade over a selection state.
 *
 * ctx:
 *   action()                      the current action
 *   setAction(action)             commits the action (the modular check switches build / custom-build)
 *   preferred()                   the product record whose names are preferred
 *   downloadsPath(system)         -> Promise of the parsed answer ({ downloads_path, filename }) or null
 *   modularDefault(platform, branch) -> Promise of true / false (false for a rejection)
 *   installed(workspace, names)   -> Promise of a list of truth values, or null
 *   alive()                       false once the screen is gone: nothing more is changed
 *
 * Every level remembers the turn of its latest choice. A step that awaited a call
 * goes on only while its turn is still the latest: a newer choice at that level or
 * above has replaced it, and the older answer must not overwrite the newer state.
 */
export function createCascade(state, ctx) {
  const turns = Object.fromEntries(LEVEL_KEYS.map((key) => [key, 0]))
  let counter = 0
  let marksTurn = 0
  const alive = () => (ctx.alive ? ctx.alive() : true)
  const current = (key, turn) => alive() && turns[key] === turn

  function resetLevel(key) {
    turns[key] = ++counter
    Object.assign(state.levels[key], emptyLevel())
    switch (key) {
      case 'system':
        state.branch = ''
        state.tokenRequired = false
        state.buildOnly = false
        state.yocto = false
        state.cache = emptyCache()
        break
      case 'release':
        state.buildRam = []
        state.manifest = ''
        break
      case 'ram':
        state.manifest = ''
        break
      case 'storage':
        state.urls = { download: '', checksum: '', sbom: '', release: '' }
        break
    }
  }

  // Clears a level and every level below it.
  function clearFrom(key) {
    for (const k of LEVEL_KEYS.slice(LEVEL_KEYS.indexOf(key))) resetLevel(k)
  }

  function setEntries(key, entries, options = makeOptions(key, entries)) {
    const level = state.levels[key]
    level.entries = entries
    level.options = options
  }

  // A new parent value: the level takes its new entries and picks anew.
  async function pickAnew(key) {
    const level = state.levels[key]
    if (level.entries.length === 0) {
      clearFrom(key)
      return
    }
    const option = pickOption(level.options, preferredMatcher(key, ctx.preferred()))
    if (!option) {
      const { entries, options } = level
      clearFrom(key)
      setEntries(key, entries, options)
      level.none = true
      return
    }
    level.none = false
    await choose(key, option.name)
  }

  // Fills a level with the entries below its parent's chosen entry (none when the
  // parent lacks the array) and picks anew.
  async function descend(key, entries) {
    clearFrom(key)
    if (!Array.isArray(entries)) return
    setEntries(key, entries)
    await pickAnew(key)
  }

  async function systemChosen(entry, turn) {
    clearFrom('release')
    state.buildOnly = false
    const name = state.levels.system.value
    state.yocto = /yocto/i.test(name)
    let cache = emptyCache()
    if (state.yocto) {
      const answer = await ctx.downloadsPath(name)
      if (!current('system', turn)) return
      if (answer && text(answer.downloads_path) !== '') {
        cache = {
          ...cache,
          mode: 'downloads',
          dir: text(answer.downloads_path),
          fileName: text(answer.filename),
          state: 3,
          percent: 100,
          message: 'Download completed',
        }
      }
    }
    state.cache = cache
    if (!Array.isArray(entry?.version)) {
      state.tokenRequired = false
      return
    }
    state.tokenRequired = entry.azureToken === true
    state.branch = text(entry.branch)
    let entries = orderReleases(entry.version, (v) => releaseLabel(text(v?.name)))
    if (downloadsImage(ctx.action())) {
      const offered = entries.length
      entries = entries.filter((v) => text(v?.name) !== LATEST)
      state.buildOnly = offered > 0 && entries.length === 0
    }
    setEntries(
      'release',
      entries,
      entries.map((v) => ({ name: releaseLabel(text(v?.name)), installed: false, disabled: false })),
    )
    await pickAnew('release')
  }

  async function releaseChosen(entry) {
    const bsp = entry?.bsp?.ramSize
    const image = entry?.image?.ramSize
    clearFrom('ram')
    state.buildRam = Array.isArray(bsp) && bsp.length > 0 ? bsp : []
    await descend('ram', Array.isArray(image) && image.length > 0 ? image : undefined)
  }

  async function ramChosen(entry) {
    const name = state.levels.ram.value
    state.manifest = text(state.buildRam.find((b) => text(b?.name) === name)?.manifestXML)
    clearFrom('storage')
    const storage = entry?.storage
    if (Array.isArray(storage)) setEntries('storage', storage)
    refreshInstalled()
    await pickAnew('storage')
  }

  async function storageChosen(entry, turn) {
    state.urls = {
      download: text(entry?.image),
      checksum: text(entry?.imageMD5),
      sbom: text(entry?.sbom),
      release: text(entry?.release),
    }
    if (isBuildAction(ctx.action())) {
      const modular = (await ctx.modularDefault(state.levels.platform.value, state.branch)) === true
      if (!current('storage', turn)) return
      state.modular = modular
      ctx.setAction(modular ? 'custom-build' : 'build')
    }
    refreshInstalled()
  }

  // A choice at one level, the user's or the automatic one, then the levels below.
  async function choose(key, name) {
    const level = state.levels[key]
    const index = level.options.findIndex((o) => o.name === name)
    if (index < 0 || level.options[index].disabled) return
    const turn = ++counter
    turns[key] = turn
    level.value = name
    level.none = false
    const entry = level.entries[index]
    switch (key) {
      case 'platform':
        return descend('chipset', ENTRIES_BELOW.chipset(entry))
      case 'chipset':
        return descend('board', ENTRIES_BELOW.board(entry))
      case 'board':
        return descend('system', ENTRIES_BELOW.system(entry))
      case 'system':
        return systemChosen(entry, turn)
      case 'release':
        return releaseChosen(entry)
      case 'ram':
        return ramChosen(entry)
      case 'storage':
        return storageChosen(entry, turn)
    }
  }

  // Marks the options whose job already finished in the workspace. Not awaited by
  // the cascade; only the answer to the latest request is used, and only while
  // its options are still the ones shown.
  function refreshInstalled() {
    const { options, names } = installedMarkers(state, ctx.action())
    const turn = ++marksTurn
    if (names.length === 0) return Promise.resolve()
    if (text(state.workspace) === '') {
      options.forEach((o) => (o.installed = false))
      return Promise.resolve()
    }
    return Promise.resolve(ctx.installed(state.workspace, names)).then((answer) => {
      if (!alive() || turn !== marksTurn || !Array.isArray(answer)) return
      const { options: now } = installedMarkers(state, ctx.action())
      if (now !== options) return
      options.forEach((o, i) => (o.installed = answer[i] === true))
    })
  }

  // A new catalogue document: the whole selection from the platform down.
  async function load(doc) {
    state.lock = doc?.lock === true
    await descend('platform', Array.isArray(doc?.platform) ? doc.platform : [])
  }

  // The selection anew from the platform level, by the preferred names.
  async function reselect() {
    const { entries, options } = state.levels.platform
    clearFrom('platform')
    setEntries('platform', entries, options.map((o) => ({ ...o })))
    await pickAnew('platform')
  }

  return { load, choose, reselect, refreshInstalled }
}
