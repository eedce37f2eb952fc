import { describe, expect, it } from 'vitest'
import { firstErrorLine, lineLevel } from './logLevels'

describe('log line levels', () => {
  it.each([
    ['[2025-05-01 10:00:00] [ERROR] Build failed in stage: compile', 'error'],
    ['ERROR: linux-imx-6.1-r0 do_compile: oe_runmake failed', 'error'],
    ['[2025-05-01 10:00:00] [Error] Error during command execution: exit status 1', 'error'],
    ['[2025-05-01 10:00:00] [WARNING] Free disk space is low', 'warning'],
    ['WARNING: busybox-1.36 do_fetch: Failed to fetch URL', 'warning'],
    ['[WARN] slow mirror', 'warning'],
    ['[INFO] errors: 0', ''],
    ['NOTE: Tasks Summary: Attempted 10 tasks of which 0 didn\'t need to be rerun and all succeeded.', ''],
    ['compiling terror.c', ''],
    ['', ''],
  ])('%j is %j', (line, level) => {
    expect(lineLevel(line)).toBe(level)
  })

  // A job the user stopped: only the line that repeats the cancel gives up its mark.
  it.each([
    ['[2025-05-01 10:00:00] [ERROR] Download Failed:context canceled', false, 'error'],
    ['[2025-05-01 10:00:00] [ERROR] Download Failed:context canceled', true, ''],
    ['[2025-05-01 10:00:00] [ERROR] Download Failed:context canceled\r', true, ''],
    ['[2025-05-01 10:00:00] [ERROR] Download Failed:[ERROR] Exceeded maximum retry limit (5 attempts), operation failed.', true, 'error'],
    ['[2025-05-01 10:00:00] [ERROR] uuu: no device on the USB bus', true, 'error'],
    ['[2025-05-01 10:00:00] [WARN] context canceled', true, 'warning'],
  ])('%j, cancelled %s, is %j', (line, cancelled, level) => {
    expect(lineLevel(line, { cancelled })).toBe(level)
  })
})

describe('the first error line', () => {
  const log = [
    '[2025-05-01 10:00:00] [INFO] Start building',
    '[2025-05-01 10:00:01] WARNING: do_fetch: mirror slow',
    '[2025-05-01 10:20:00] ERROR: linux-imx-6.1-r0 do_compile: oe_runmake failed',
    '[2025-05-01 10:20:01] [ERROR] Build failed in stage: bitbake',
    '[2025-05-01 10:20:02] [Error] Error during command execution: exit status 1',
  ]

  it.each([
    ['the script\'s own first error, not the exit line', log.join('\n'), 'ERROR: linux-imx-6.1-r0 do_compile: oe_runmake failed'],
    ['lines with carriage returns', log.map((l) => `${l}\r`).join('\n'), 'ERROR: linux-imx-6.1-r0 do_compile: oe_runmake failed'],
    ['only the exit line', log.slice(0, 2).concat(log[4]).join('\n'), '[Error] Error during command execution: exit status 1'],
    ['no error at all', log.slice(0, 2).join('\n'), ''],
    ['a list of lines', log.slice(3), '[ERROR] Build failed in stage: bitbake'],
  ])('%s', (_, given, line) => {
    expect(firstErrorLine(given)).toBe(line)
  })
})
