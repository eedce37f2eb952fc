// The catalogues' texts as written (a language's shared texts with the screens'
// own texts merged in), for the tests that compare what the page shows with a
// text. Importing src/i18n/<locale>.json gives the compiled catalogue, as the
// page gets it (vite.config.js).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { assembleCatalogue } from '../i18n/assemble.js'

const srcDir = join(dirname(fileURLToPath(import.meta.url)), '..')

export const texts = (code) => assembleCatalogue(srcDir, code).catalogue
