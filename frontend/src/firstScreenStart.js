// The small classic script index.html runs after its root element, built by the first-screen build step
// (tools/firstScreen.js) with its virtual module: the prerendered screens and
// the start script's address.
import { screens, entry } from 'virtual:first-screens'
import { showFirstScreen, startScript } from './lib/firstScreen'

startScript(document, entry, { afterPaint: showFirstScreen({ screens }) })
