// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import { contrastRatio, over } from '../lib/contrast'

// The custom properties of each rule of the page's style sheet, by selector.
function rules(text) {
  const out = new Map()
  const plain = text.replace(/\/\*[\s\S]*?\*\//g, '')
  for (const [, selector, body] of plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const key = selector.trim()
    const props = out.get(key) ?? {}
    for (const [, name, value] of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) props[name] = value.trim()
    out.set(key, props)
  }
  return out
}

const sheet = rules(readFileSync(new URL('./main.css', import.meta.url), 'utf8'))
const THEMES = {
  dark: { ...sheet.get(':root'), ...sheet.get('html.dark') },
  light: { ...sheet.get(':root'), ...sheet.get('html.light-mode') },
}

// A token's colour in a theme, following var() references; `extra` are the
// properties of a rule that applies inside the theme (the kit's button).
function colour(theme, name, extra = {}) {
  const tokens = { ...THEMES[theme], ...extra }
  let value = tokens[name]
  for (let depth = 0; value !== undefined && depth < 10; depth++) {
    const ref = /^var\((--[\w-]+)\)$/.exec(value)
    if (!ref) break
    value = tokens[ref[1]]
  }
  if (value === undefined) throw new Error(`${theme} has no ${name}`)
  return value
}

const TEXTS = ['--text', '--text-muted', '--text-faint', '--accent', '--success', '--danger', '--warning']
const SURFACES = ['--bg', '--bg-deep', '--surface', '--surface-raised', '--surface-hover']

function pairs(theme) {
  const c = (name, extra) => colour(theme, name, extra)
  const surfaces = [
    ...SURFACES.map((name) => [name, c(name)]),
    ['--accent-soft over --bg', over(c('--accent-soft'), c('--bg'))],
    ['--accent-soft over --surface', over(c('--accent-soft'), c('--surface'))],
  ]
  const button = sheet.get('html .el-button--primary')
  const filled = [
    ['--accent-text', '--accent'],
    ['--accent-text', '--accent-strong'],
    ['--danger-fill-text', '--danger-fill'],
    // The kit's widgets: menus and inputs, and a hovered menu item.
    ['--el-text-color-regular', '--el-bg-color-overlay'],
    ['--el-text-color-secondary', '--el-bg-color-overlay'],
    ['--el-text-color-placeholder', '--el-fill-color-blank'],
    ['--el-color-primary', '--el-color-primary-light-9'],
  ].map(([fg, bg]) => [`${fg} on ${bg}`, c(fg), c(bg)])
  const danger = sheet.get('html .el-button--danger')
  const kitButton = [
    ['--el-button-text-color', '--el-button-bg-color'],
    ['--el-button-hover-text-color', '--el-button-hover-bg-color'],
    ['--el-button-active-text-color', '--el-button-active-bg-color'],
  ].flatMap(([fg, bg]) => [
    [`primary button ${fg} on ${bg}`, c(fg, button), c(bg, button)],
    [`danger button ${fg} on ${bg}`, c(fg, danger), c(bg, danger)],
  ])
  return [
    ...TEXTS.flatMap((fg) => surfaces.map(([bgName, bg]) => [`${fg} on ${bgName}`, c(fg), bg])),
    ...filled,
    ...kitButton,
  ]
}

describe('colour contrast of the themes', () => {
  it('measures as the guidelines do', () => {
    expect(contrastRatio('#000', '#fff')).toBeCloseTo(21, 5)
    expect(contrastRatio('#777777', '#ffffff')).toBeCloseTo(4.48, 2)
    expect(over('rgba(255, 255, 255, 0.5)', '#000000')).toBe('rgb(128, 128, 128)')
  })

  it.each(['dark', 'light'])('%s: small text and the primary buttons reach 4.5:1', (theme) => {
    const measured = pairs(theme)
    expect(measured.length).toBeGreaterThan(50)
    const faint = measured
      .map(([what, fg, bg]) => [what, Number(contrastRatio(fg, bg).toFixed(2))])
      .filter(([, ratio]) => ratio < 4.5)
    expect(faint).toEqual([])
  })

  it('the two themes differ where they must', () => {
    for (const name of ['--bg', '--text', '--accent', '--accent-text']) {
      expect(colour('dark', name), name).not.toBe(colour('light', name))
    }
  })
})
