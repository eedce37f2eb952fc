// Lint for the page: the recommended JavaScript rules and the Vue 3 plugin's
// recommended set. The plugin's layout rules are off: the templates follow
// their own consistent layout and no formatter rewrites them; the rules that
// find faults (unused and undefined names, unreachable code, template errors)
// stay on.
import js from '@eslint/js'
import vue from 'eslint-plugin-vue'
import globals from 'globals'

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...vue.configs['flat/recommended'],
  vue.configs['no-layout-rules'],
  {
    files: ['**/*.{js,vue}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    rules: {
      // Screen files carry the names the layout gives them (index.vue, Dialog.vue).
      'vue/multi-word-component-names': 'off',
    },
  },
  {
    // Tests import their helpers from vitest and may read the sources from disk.
    files: ['src/**/*.test.js', 'src/test/**/*.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    // Tests define small stand-in components beside the test that uses them.
    rules: { 'vue/one-component-per-file': 'off' },
  },
  {
    files: ['vite.config.js', 'eslint.config.js', 'tools/**/*.js'],
    languageOptions: { globals: { ...globals.node } },
  },
]
