import { describe, expect, it } from 'vitest'
import { createCatalogue, currentLocale, setLocale, t, widgetLocale } from './index'
import enWidgets from 'element-plus/es/locale/lang/en'
import jaWidgets from 'element-plus/es/locale/lang/ja'
import { LOCALES } from '../lib/locales'
import { FIXED_TEXTS } from '../lib/texts'

// Every key the screens look up, by group.
const REQUIRED = {
  'main': `version copyright`,
  'side-menu': `action-page environment-page modules-page download-page flash-page build-page step`,
  'bottom-menu': `to-step back continue finish and-exit`,
  'dialog': `
    rm-confirm-erase rm-confirm-check rm-confirm-unmount rm-mounted-at
    warning error title ok cancel admin-password-message password-invalid admin-password azure-token
    title-environment-check docker-command-found docker-command-found-msg command-error
    docker-not-running docker-not-running-msg
    command-error-msg docker-command-not-found docker-command-not-found-msg build cancel-build
    cancel-build-note yes continue override-build override-build-note override-build-note-outdated
    cancel-download cancel-download-note delete-image delete-image-note override-download
    override-download-note azure-token-title title-flash-on-device target-hardware-detected
    no-device-detected connect-device-info host-capability-evaluation
    host-capability-evaluation-warn-notes host-capability-evaluation-error-notes flash override-flash
    override-flash-note storage-type-selection rm-type-selection rm-type-description rm-type-placeholder
    flash-to-device format-error open-terminal open-terminal-text-title open-terminal-warn-title
    open-terminal-warn-note open-terminal-launch-terminal yocto-downloads-title
    yocto-downloads-title-for yocto-downloads-select-title yocto-downloads-select-option-1
    yocto-downloads-select-option-2 yocto-downloads-advantage-title
    yocto-downloads-advantage-description yocto-downloads-path-title yocto-downloads-path-title-select
    yocto-downloads-action-confirm yocto-downloads-action-start-download
    yocto-downloads-action-restart-download yocto-downloads-action-restart-complete
    yocto-downloads-cancel-warning-title yocto-downloads-confirm
  `,
  'notification': `
    success error msg-password-correct msg-password-invalid msg-save-modular-success
    msg-save-modular-error
  `,
  'tooltip': `download-logfile open-logfile`,
  'page': `loading host-detection-loading app-update-loading cancel-build-loading app-update-closing`,
  'action': `title action-1 action-2 action-3`,
  'environment': `
    flash-title build-title direct-flash-title system-configuration release-version download-path
    flash-path platform chipset boardname system distro ram storage cve-report release-note
    cve-report-back yocto-downloads-available yocto-downloads-ready-to-download error-workspace
    error-workspace-no-permission error-flash-path error-flash-path-no-permission error-downloads-path
    error-downloads-path-no-permission error-manifest error-branch-name error-download-url
  `,
  'modules': `
    title subtitle dependencies enabled disabled dependency-not-satisfied summary-title total-modules
    enabled-modules disabled-modules quick-actions enable-all disable-all reset-defaults broken-missing
    broken-cycle
  `,
  'build': `
    title-start title-continue title-running title-failed title-cancelled retry cancel open-terminal
    status.user-cancelled status.host-insufficient
    status.completed status.building status.processing status.failed log-filter.all log-filter.build
    log-filter.docker download-log.build download-log.docker open-log.build open-log.docker
    terminal.enter terminal.delete_enter terminal.delete
  `,
  'download': `
    title-start title-continue retry cancel status.completed status.downloading status.failed status.cancelled
    status.password-needed enter-password progress-line
    time.hours-minutes time.minutes-seconds time.seconds
  `,
  'flash': `
    title retry cancel flash result.success result.failure result.failure-message result.cancelled
    result.cancelled-message status.cancelled
    status.fail-get-image-path status.completed status.flashing status.failed
  `,
  'overview': `
    title menu.action menu.action-download menu.action-build menu.action-flash menu.language menu.theme
    menu.theme-dark menu.theme-light section.system.title section.system.cpu section.system.ram
    section.system.storage section.image.title section.image.keyword-placeholder
    section.image.source-all section.image.source-download section.image.source-build
    section.image.status-all section.image.status-success section.image.status-processing
    section.image.status-failure section.image.status-idle section.image.table.platform
    section.image.table.chipset section.image.table.boardname section.image.table.system
    section.image.table.memory section.image.table.storage section.image.table.source.title
    section.image.table.source.download section.image.table.source.build
    section.image.table.status.title section.image.table.status.interrupted section.image.table.status.success section.image.table.status.processing
    section.image.table.status.failure section.image.table.status.idle section.image.table.progress section.image.table.action.title
    section.image.table.action.flash section.image.table.action.retry section.image.table.action.view
    section.image.table.action.stop section.image.table.action.delete section.image.table.action.cve
    section.image.table.action.cve-title section.image.table.action.release
    section.image.table.action.release-title section.image.table.empty-note
    section.image.table.page.title section.image.table.page.prev section.image.table.page.next
    section.image.table.page.display section.tool.title section.tool.docker.desc section.tool.install
    section.tool.ready section.tool.not-running
  `,
  'app-update': `
    title description version release-date new-feature enhancement bug-fix pre-version next-version
    immediate-update update-later confirm closing-note
  `,
  'notification-panel': `
    title mark-all-read no-notifications new-bsp-available error-read warn-user time.just-now
    time.minutes-ago time.hours-ago time.days-ago
  `,
  'eula': `title subtitle read-and-accept saving accept failure-message`,
  // Names of controls that show only an icon, for screen readers.
  'a11y': `close leave show-password clear notifications-unread previous-group next-group log-filter`,
}

const requiredKeys = Object.entries(REQUIRED).flatMap(([group, leaves]) =>
  leaves.trim().split(/\s+/).map((leaf) => `${group}.${leaf}`),
)

function flatten(tree, prefix = '', out = {}) {
  for (const [name, value] of Object.entries(tree)) {
    if (value !== null && typeof value === 'object') flatten(value, `${prefix}${name}.`, out)
    else out[prefix + name] = value
  }
  return out
}

// Every shipped catalogue, by language code.
const messages = Object.fromEntries(
  Object.entries(import.meta.glob('./*.json', { eager: true, import: 'default' })).map(([file, tree]) => [
    file.slice(2, -5),
    tree,
  ]),
)
const flat = Object.fromEntries(Object.entries(messages).map(([code, tree]) => [code, flatten(tree)]))
const codes = LOCALES.map((l) => l.code)
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('catalogues', () => {
  it('ships one catalogue per menu language', () => {
    expect(Object.keys(messages).sort()).toEqual([...codes].sort())
  })

  it('lists the 296 keys of the page', () => {
    expect(requiredKeys).toHaveLength(296)
    expect(new Set(requiredKeys).size).toBe(296)
  })

  it.each(codes)('%s holds every key as a non-empty text, and no other key', (code) => {
    const keys = Object.keys(flat[code])
    expect(keys.filter((k) => !requiredKeys.includes(k))).toEqual([])
    expect(requiredKeys.filter((k) => !keys.includes(k))).toEqual([])
    for (const key of requiredKeys) {
      expect(typeof flat[code][key], key).toBe('string')
      expect(flat[code][key].trim(), key).not.toBe('')
    }
  })

  // Misspellings users met in the window once; none may come back in any language.
  it.each([['dist sapce'], ['terminial'], ['buittion']])('no text spells %j', (typo) => {
    const texts = [...codes.flatMap((code) => Object.values(flat[code])), ...Object.values(FIXED_TEXTS)]
    expect(texts.length).toBeGreaterThan(1000)
    expect(texts.filter((text) => text.toLowerCase().includes(typo))).toEqual([])
  })

  it.each(codes.filter((c) => c !== 'en-US'))('%s is a translation, not a copy of English', (code) => {
    const same = requiredKeys.filter((k) => flat[code][k] === flat['en-US'][k])
    // Only names and symbols may stay as they are.
    expect(same.every((k) => /^[A-Za-z0-9 .!:-]*$/.test(flat[code][k]) && /Docker|Yocto|!!/.test(flat[code][k]))).toBe(true)
  })

  it('uses the same placeholders in every language', () => {
    for (const key of requiredKeys) {
      const english = placeholders(flat['en-US'][key])
      for (const code of codes) expect(placeholders(flat[code][key]), `${code} ${key}`).toEqual(english)
    }
    expect(placeholders(flat['en-US']['dialog.yocto-downloads-confirm'])).toEqual(['hours', 'size', 'speed'])
    expect(placeholders(flat['en-US']['notification-panel.time.minutes-ago'])).toEqual(['count'])
    expect(placeholders(flat['en-US']['a11y.notifications-unread'])).toEqual(['count'])
  })

  it('keeps the blanks at the start or the end of the texts that are joined to others', () => {
    const trailing = ['main.version', 'bottom-menu.to-step', 'dialog.override-build', 'dialog.override-download', 'dialog.yocto-downloads-title-for']
    const leading = ['dialog.cancel-download', 'dialog.delete-image']
    for (const code of codes) {
      for (const key of trailing) expect(flat[code][key], `${code} ${key}`).toMatch(/\S $/)
      for (const key of leading) expect(flat[code][key], `${code} ${key}`).toMatch(/^ \S/)
    }
    expect(flat['en-US']['main.version']).toBe('Version ')
    expect(flat['en-US']['bottom-menu.to-step']).toBe('TO STEP ')
  })

  it('names the application and the maker in every language', () => {
    const naming = ['dialog.open-terminal-warn-title', 'dialog.open-terminal-warn-note', 'page.app-update-loading', 'eula.subtitle', 'dialog.title']
    for (const code of codes) {
      for (const key of naming) expect(flat[code][key], `${code} ${key}`).toContain('Tarnwick')
      expect(flat[code]['main.copyright']).toContain(flat['en-US']['main.copyright'].match(/QOR-Linux/)[0])
      expect(flat[code]['eula.title']).toContain('QOR-Linux')
    }
  })
})

describe('look-ups', () => {
  it('renders every text of every language as written, placeholders replaced', () => {
    const i18n = createCatalogue('en-US', messages)
    const values = { size: '<size>', hours: '<hours>', speed: '<speed>', count: '<count>', names: '<names>', left: '<left>', done: '<done>', total: '<total>', minutes: '<minutes>', seconds: '<seconds>', points: '<points>' }
    for (const code of codes) {
      i18n.global.locale.value = code
      for (const key of requiredKeys) {
        const expected = flat[code][key].replace(/\{(\w+)\}/g, (_, name) => values[name])
        expect(i18n.global.t(key, values), `${code} ${key}`).toBe(expected)
      }
    }
  })

  it('fills the size question', () => {
    const i18n = createCatalogue('en-US', messages)
    expect(i18n.global.t('dialog.yocto-downloads-confirm', { size: '40GB', hours: 4.55, speed: 20 })).toBe(
      'The size of yocto downloads is 40GB, and it will take ~ 4.55 hours to download (with 20 Mbps).\nAre you sure to continue?',
    )
  })

  it('resolves Japanese in Japanese', () => {
    const i18n = createCatalogue('ja-JP', messages)
    expect(i18n.global.t('side-menu.action-page')).toBe(flat['ja-JP']['side-menu.action-page'])
    expect(i18n.global.t('side-menu.action-page')).not.toBe(flat['en-US']['side-menu.action-page'])
  })

  it.each(['fr-FR', 'de', 'de-DE', 'zh', 'xx'])('shows English for %s, which has no catalogue', (code) => {
    const i18n = createCatalogue(code, messages)
    expect(i18n.global.t('side-menu.action-page')).toBe('ACTION SELECTION')
    expect(i18n.global.t('dialog.title')).toBe('Tarnwick Manager')
  })

  it('falls back to English for a key missing from a catalogue', () => {
    const i18n = createCatalogue('ko-KR', messages)
    const korean = JSON.parse(JSON.stringify(messages['ko-KR']))
    delete korean.dialog.yes
    i18n.global.setLocaleMessage('ko-KR', korean)
    expect(i18n.global.t('dialog.yes')).toBe('Yes')
    expect(i18n.global.t('dialog.cancel')).toBe(flat['ko-KR']['dialog.cancel'])
  })
})

describe('the page catalogue', () => {
  it('starts with English only and loads a language when it is chosen, with the widget texts', async () => {
    expect(currentLocale()).toBe('en-US')
    expect(t('side-menu.action-page')).toBe(flat['en-US']['side-menu.action-page'])
    expect(await setLocale('ja-JP')).toBe(true)
    expect(t('side-menu.action-page')).toBe(flat['ja-JP']['side-menu.action-page'])
    expect(widgetLocale.value).toBe(jaWidgets)
    expect(document.documentElement.dataset.locale).toBe('ja-JP')
    expect(await setLocale('fr-FR')).toBe(true)
    expect(t('side-menu.action-page')).toBe('ACTION SELECTION')
    expect(widgetLocale.value).toBe(enWidgets)
  })

  it('of two choices made while a catalogue loads, the later wins', async () => {
    await setLocale('en-US')
    const korean = setLocale('ko-KR')
    const english = setLocale('en-US')
    expect(await Promise.all([korean, english])).toEqual([false, true])
    expect(currentLocale()).toBe('en-US')
    expect(t('dialog.yes')).toBe('Yes')
  })
})
