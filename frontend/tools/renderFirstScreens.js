// Child process of the first-screen build step: renders every language's and
// theme's first screen with the server build of src/firstScreenRender.js given
// as argument and prints them as JSON. The components' set-up runs as in a page
// without the program: a document (the theme and language marks land on it),
// local storage, no frames drawn and no bridge. Whatever the set-up starts
// (timers) ends with this process.
import { Window } from 'happy-dom'
import { pathToFileURL } from 'node:url'

const window = new Window({ url: 'http://localhost/' })
const globals = {
  window,
  document: window.document,
  navigator: window.navigator,
  localStorage: window.localStorage,
  location: window.location,
  history: window.history,
  requestAnimationFrame: () => 0,
  cancelAnimationFrame: () => {},
}
for (const [name, value] of Object.entries(globals)) Object.defineProperty(globalThis, name, { value, configurable: true, writable: true })

const { renderFirstScreens } = await import(pathToFileURL(process.argv[2]).href)
process.stdout.write(JSON.stringify(await renderFirstScreens()), () => process.exit(0))
