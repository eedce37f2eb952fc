// Build step: the first screen's markup built into index.html (see
// src/lib/firstScreen.js). After the page's own build it builds
// src/firstScreenRender.js for server rendering with the same configuration
// (so the components' scoped-style marks are the ones of the page's styles),
// renders the shell in every language and theme in a child process, builds the
// small script around the markup (src/firstScreenStart.js) and names it in
// index.html right after the root element, where the start script's tag becomes
// a modulepreload link that the small script starts. The small script is a file
// of the page like any other, a classic one the parser runs where it stands:
// the page's policy runs no inline script.
import { build } from 'vite'
import { execFile } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'

const here = dirname(fileURLToPath(import.meta.url))
const VIRTUAL = 'virtual:first-screens'

// The start script's tag as the page's build writes it.
const ENTRY_TAG = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/
const ROOT_ELEMENT = '<div id="app"></div>'

async function renderScreens(root, configFile, mode) {
  const out = await mkdtemp(join(tmpdir(), 'tarnwick-first-screen-'))
  try {
    await build({
      root,
      configFile,
      mode,
      logLevel: 'warn',
      // Everything bundled: the widget kit's modules import their style sheets,
      // which only the bundler can drop.
      ssr: { noExternal: true },
      build: { ssr: resolve(root, 'src/firstScreenRender.js'), outDir: out, emptyOutDir: true, manifest: false, copyPublicDir: false },
    })
    const { stdout } = await promisify(execFile)(process.execPath, [join(here, 'renderFirstScreens.js'), join(out, 'firstScreenRender.js')], {
      maxBuffer: 64 * 1024 * 1024,
    })
    return JSON.parse(stdout)
  } finally {
    await rm(out, { recursive: true, force: true })
  }
}

async function firstScreenScript(root, data) {
  const [output] = await build({
    root,
    configFile: false,
    logLevel: 'warn',
    plugins: [
      {
        name: 'tarnwick-first-screens-data',
        resolveId: (id) => (id === VIRTUAL ? `\0${VIRTUAL}` : null),
        load: (id) => (id === `\0${VIRTUAL}` ? Object.entries(data).map(([k, v]) => `export const ${k} = ${JSON.stringify(v)}`).join('\n') : null),
      },
    ],
    build: {
      write: false,
      minify: true,
      lib: { entry: resolve(root, 'src/firstScreenStart.js'), formats: ['iife'], name: 'tarnwickFirstScreen' },
      rolldownOptions: { output: { charset: 'ascii' } },
    },
  })
  return output.output[0].code
}

export function firstScreen() {
  let config
  return {
    name: 'tarnwick-first-screen',
    // The page's build only, not the server build this step runs itself.
    apply: (_, env) => env.command === 'build' && !env.isSsrBuild,
    configResolved(resolved) {
      config = resolved
    },
    transformIndexHtml: {
      order: 'post',
      async handler(html) {
        const entry = html.match(ENTRY_TAG)
        if (!entry || !html.includes(ROOT_ELEMENT)) throw new Error('index.html: no start script tag or no root element to build the first screen into')
        const screens = await renderScreens(config.root, config.configFile, config.mode)
        const source = await firstScreenScript(config.root, { screens, entry: entry[1] })
        const hash = createHash('sha256').update(source).digest('hex').slice(0, 10)
        const fileName = `${config.build.assetsDir}/first-screen-${hash}.js`
        this.emitFile({ type: 'asset', fileName, source })
        return html
          .replace(ENTRY_TAG, `<link rel="modulepreload" crossorigin href="${entry[1]}">\n`)
          .replace(ROOT_ELEMENT, `${ROOT_ELEMENT}\n    <script src="./${fileName}"></script>`)
      },
    },
  }
}
