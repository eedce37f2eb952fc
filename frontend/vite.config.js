import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The built page is served by the program from its own URI scheme, so every
// reference is relative to index.html and everything lands under assets/.
export default defineConfig({
  base: './',
  plugins: [vue()],
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  build: {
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
    // Generous: the first test of a file loads the lazy screens, on a busy machine too.
    testTimeout: 30000,
  },
})
