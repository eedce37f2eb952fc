import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import { basename, dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { assembleCatalogue } from './src/i18n/assemble.js'
import { compileCatalogue } from './src/i18n/compile.js'

const srcDir = resolve(dirname(fileURLToPath(import.meta.url)), 'src')

// A language's catalogue is the shared texts of src/i18n/<locale>.json with every
// screen's own texts (its texts.json) merged in (src/i18n/assemble.js), each text
// compiled into the message tree vue-i18n's runtime evaluates (src/i18n/compile.js):
// whoever imports src/i18n/<locale>.json, the page and its tests alike, gets the
// whole compiled catalogue of the language, which stays one module, so the
// languages still load one chunk each. The texts as written are what
// assembleCatalogue gives.
function screenTexts() {
  const i18nDir = resolve(srcDir, 'i18n')
  return {
    name: 'tarnwick-screen-texts',
    enforce: 'pre',
    load(id) {
      const file = id.split('?')[0]
      if (dirname(file) !== i18nDir || !file.endsWith('.json')) return null
      const { catalogue, files } = assembleCatalogue(srcDir, basename(file, '.json'))
      for (const f of files) this.addWatchFile(f)
      return JSON.stringify(compileCatalogue(catalogue))
    },
  }
}

// The shipped Latin font is requested with the page, not once the first text is
// laid out: text waits for it (font-display: block), and found only through the
// style sheet it came a round of requests later.
function preloadLatinFont() {
  return {
    name: 'tarnwick-preload-latin-font',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const font = Object.keys(ctx.bundle ?? {}).find((f) => /inter-latin-wght-normal-[^/]*\.woff2$/.test(f))
        if (!font) return html
        return [
          {
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `./${font}`, crossorigin: '' },
            injectTo: 'head',
          },
        ]
      },
    },
  }
}

// The built page is served by the program from its own URI scheme, so every
// reference is relative to index.html and everything lands under assets/.
export default defineConfig({
  base: './',
  resolve: {
    // vue-i18n without its message compiler: the catalogues come compiled. Its
    // runtime build, with the flag below that leaves the compiler out of the
    // modules it imports.
    alias: [{ find: /^vue-i18n$/, replacement: 'vue-i18n/dist/vue-i18n.runtime.mjs' }],
  },
  plugins: [
    vue(),
    screenTexts(),
    preloadLatinFont(),
    // Widgets are imported where a template uses them, with their styles, so
    // each screen's chunk carries only its own widgets and the start stays small.
    Components({ dirs: [], dts: false, resolvers: [ElementPlusResolver({ importStyle: 'css' })] }),
  ],
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __INTLIFY_DROP_MESSAGE_COMPILER__: true,
  },
  build: {
    // Scripts as ASCII, other characters escaped: JavaScriptCore keeps a script's
    // source in 8 bits a character only when every character fits, and a few
    // names and texts in CJK would double the start script's source in memory.
    rolldownOptions: { output: { charset: 'ascii' } },
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // The whole page is embedded in the program; nothing is fetched from elsewhere.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js'],
    // The widget kit's style modules import CSS files, which only the bundler
    // can load; it transforms them instead of Node.
    server: { deps: { inline: [/element-plus\/es\/components\/.*\/style\//] } },
    // Generous: the first test of a file loads the lazy screens, on a busy machine too.
    testTimeout: 30000,
  },
})
