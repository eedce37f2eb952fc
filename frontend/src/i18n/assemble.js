// How a language's catalogue is put together when the page is built. The texts
// several screens share are in src/i18n/<locale>.json; a screen's own texts are
// in a `texts.json` beside the screen, one file for all five languages
// ({ "en-US": { ...tree... }, "zh-TW": { ... }, ... }), so that a new screen
// brings its texts with it instead of editing five catalogues. The build merges
// each screen's tree for a language into that language's catalogue, which stays
// one module per language: English in the start script, each other language in
// a chunk of its own. Keys keep their full paths in either file.
//
// Node only: run by the build (vite.config.js) and by the end-to-end tests,
// never by the page.
import { readFileSync, readdirSync } from 'node:fs'
import { join, relative, sep } from 'node:path'

export const SCREEN_TEXTS_FILE = 'texts.json'

const isTree = (value) => value !== null && typeof value === 'object' && !Array.isArray(value)

// `shared` with each tree of `parts` ([{ source, tree }]) merged into it, in a new
// object. A key given twice (in the shared catalogue and a screen's file, or in
// two screens' files) and a group in one that is a text in the other are errors:
// which text would show would depend on the order the files were found in.
export function mergeTexts(shared, parts, sharedSource = 'the shared catalogue') {
  const merged = structuredClone(shared)
  // Where each key came from: a group taken whole is recorded by the group's key.
  const sources = new Map()
  const sourceOf = (key) => {
    for (let at = key; at; at = at.slice(0, Math.max(0, at.lastIndexOf('.')))) {
      if (sources.has(at)) return sources.get(at)
    }
    return sharedSource
  }
  const into = (target, tree, source, prefix) => {
    for (const [name, value] of Object.entries(tree)) {
      const key = prefix + name
      if (!Object.hasOwn(target, name)) {
        target[name] = structuredClone(value)
        sources.set(key, source)
      } else if (isTree(target[name]) && isTree(value)) {
        into(target[name], value, source, `${key}.`)
      } else {
        throw new Error(`${key} is in both ${sourceOf(key)} and ${source}`)
      }
    }
  }
  for (const { source, tree } of parts) into(merged, tree, source, '')
  return merged
}

// Every screen's texts file under `root` (src/components), as paths relative to
// `root` with "/" between names, sorted so the build reads them in one order.
export function screenTextFiles(root) {
  return readdirSync(root, { recursive: true })
    .map((path) => String(path))
    .filter((path) => path.split(sep).at(-1) === SCREEN_TEXTS_FILE)
    .map((path) => path.split(sep).join('/'))
    .sort()
}

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'))

// The whole catalogue of `code` from the source tree `srcDir` (frontend/src),
// and the files it was made from (the build watches them).
export function assembleCatalogue(srcDir, code) {
  const sharedFile = join(srcDir, 'i18n', `${code}.json`)
  const componentsDir = join(srcDir, 'components')
  const screenFiles = screenTextFiles(componentsDir).map((path) => join(componentsDir, path))
  const parts = screenFiles
    .map((file) => ({ source: relative(srcDir, file), texts: readJson(file) }))
    .filter(({ texts }) => Object.hasOwn(texts, code))
    .map(({ source, texts }) => ({ source, tree: texts[code] }))
  return { catalogue: mergeTexts(readJson(sharedFile), parts, relative(srcDir, sharedFile)), files: [sharedFile, ...screenFiles] }
}
