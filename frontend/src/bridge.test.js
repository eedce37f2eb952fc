import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { call, callResult, emit, invoke, off, on, redactCall, secretPositions, subscribe, useChannels } from './bridge'
import { fakeRuntime } from './test/helpers'

let errors
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  delete window.tarnwick
  errors.mockRestore()
})

const logged = () => errors.mock.calls.map((args) => args.map(String).join(' ')).join('\n')

describe('calls', () => {
  it('passes arguments by name and answers the value', async () => {
    const seen = []
    window.tarnwick = fakeRuntime({ CheckFilesExist: async (...args) => (seen.push(args), [true, false]) })
    expect(await call('CheckFilesExist', '/ws', ['a.check', 'b.check'])).toEqual([true, false])
    expect(seen).toEqual([['/ws', ['a.check', 'b.check']]])
  })

  it('catches a rejection, logs it and reports the text', async () => {
    window.tarnwick = fakeRuntime({ GetVersion: () => Promise.reject('no version') })
    expect(await call('GetVersion')).toBeUndefined()
    expect(await callResult('GetVersion')).toEqual({ ok: false, error: 'no version' })
    await expect(invoke('GetVersion')).rejects.toThrow('no version')
    expect(logged()).toContain('GetVersion')
    expect(logged()).toContain('no version')
  })

  it('reports a missing bridge or operation instead of throwing', async () => {
    expect((await callResult('GetVersion')).ok).toBe(false)
    window.tarnwick = fakeRuntime({})
    expect(await callResult('NoSuchOperation')).toMatchObject({ ok: false })
  })

  // The secret positions of the operations the page calls, as the backend's
  // operation table lists them; the stand-in runtime hands them over the way
  // the shell does.
  const TABLE = {
    ValidatePassword: [0],
    PerformSystemUpdate: [1],
    DownloadWithResume: [6],
    DownloadImage: [5],
    DockerDetection: [1],
    BuildImage: [2, 3],
    ExecuteOpenDockerCommand: [1],
    FlashImage: [3],
    SimpleDetectionDocker: [0],
    DockerEngineState: [0],
  }

  it.each([
    ['ValidatePassword', ['hunter2'], ['hunter2']],
    ['BuildImage', ['BUILD_STREAM_x', 'BUILD_LOG_STREAM_x', 'hunter2', 'tok-123', { platform: 'NXP' }], ['hunter2', 'tok-123']],
    ['DownloadImage', ['D', 'L', 'img', 'm.check', true, 'hunter2', {}], ['hunter2']],
    ['FlashImage', ['F', 'FL', '/img', 'hunter2', {}, 'emmc', 'flash'], ['hunter2']],
    ['PerformSystemUpdate', ['v1.0.14', 'hunter2'], ['hunter2']],
    ['DownloadWithResume', ['u', 'f', 'md5', 'C', '/dl', 'sys', 'hunter2'], ['hunter2']],
    ['DockerDetection', ['DOCKER_DETECTION_STREAM_CHANNEL', 'hunter2'], ['hunter2']],
    ['ExecuteOpenDockerCommand', ['E', 'hunter2', {}, 'enter'], ['hunter2']],
    ['SimpleDetectionDocker', ['hunter2'], ['hunter2']],
    ['DockerEngineState', ['hunter2'], ['hunter2']],
  ])('never logs the secrets of %s, even when the error echoes them', async (name, args, secrets) => {
    window.tarnwick = fakeRuntime({ [name]: () => Promise.reject(new Error(`bad: ${secrets.join(' ')}`)) }, TABLE)
    const result = await callResult(name, ...args)
    expect(result.ok).toBe(false)
    for (const secret of secrets) {
      expect(logged()).not.toContain(secret)
      expect(result.error).not.toContain(secret)
    }
    expect(logged()).toContain(name)
  })

  it('keeps the other arguments in the log', () => {
    window.tarnwick = fakeRuntime({}, TABLE)
    const shown = redactCall('BuildImage', ['P', 'L', 'pw', '', { platform: 'NXP' }], 'x')
    expect(shown.args).toEqual(['P', 'L', '[redacted]', '[redacted]', { platform: 'NXP' }])
  })

  it('takes the secret positions from the table the shell hands over, not from a list of its own', () => {
    window.tarnwick = fakeRuntime({}, { PerformSystemUpdate: [0] })
    expect(secretPositions('PerformSystemUpdate')).toEqual([0])
    expect(redactCall('PerformSystemUpdate', ['v1', 'pw'], '').args).toEqual(['[redacted]', 'pw'])
    window.tarnwick = fakeRuntime({}, { PerformSystemUpdate: [1] })
    expect(redactCall('PerformSystemUpdate', ['v1', 'pw'], '').args).toEqual(['v1', '[redacted]'])
    // A described operation without secrets shows its arguments.
    window.tarnwick = fakeRuntime({ GetBspImage: () => 1 })
    expect(redactCall('GetBspImage', ['folder'], 'x')).toEqual({ args: ['folder'], error: 'x' })
  })

  it.each([
    ['an operation the table does not describe', () => fakeRuntime({ GetVersion: () => 1 }, TABLE)],
    ['no shell at all', () => undefined],
    ['a shell without a table', () => ({ ...fakeRuntime({}, TABLE), Operations: undefined })],
  ])('treats every argument as secret for %s', async (_, makeRuntime) => {
    window.tarnwick = makeRuntime()
    const result = await callResult('BuildImageLater', 'CHANNEL', 'hunter2', { platform: 'NXP' })
    expect(result.ok).toBe(false)
    expect(logged()).toContain('BuildImageLater')
    expect(logged()).not.toContain('hunter2')
    expect(logged()).not.toContain('NXP')
    expect(logged()).toContain('["[redacted]","[redacted]","[redacted]"]')
  })
})

describe('events', () => {
  it('subscribes, delivers every payload and unsubscribes by name', () => {
    const rt = (window.tarnwick = fakeRuntime())
    const got = []
    on('FLASH_STREAM_CHANNEL', (p) => got.push(p))
    rt.deliver('FLASH_STREAM_CHANNEL', '{"percent":1}')
    rt.deliver('FLASH_STREAM_CHANNEL', '{"percent":2}')
    off('FLASH_STREAM_CHANNEL')
    rt.deliver('FLASH_STREAM_CHANNEL', '{"percent":3}')
    expect(got).toEqual(['{"percent":1}', '{"percent":2}'])
  })

  it('emits page events only when the emitter exists', () => {
    expect(emit('sendTranslationSetting', 'ja-JP')).toBe(false)
    const rt = (window.tarnwick = fakeRuntime())
    expect(emit('sendTranslationSetting', 'ja-JP')).toBe(true)
    expect(rt.emitted).toEqual([['sendTranslationSetting', 'ja-JP']])
  })

  it('subscribe() answers a function that removes every name', () => {
    const rt = (window.tarnwick = fakeRuntime())
    const stop = subscribe({ A: () => {}, B: () => {} })
    expect([...rt.listeners.keys()]).toEqual(['A', 'B'])
    stop()
    expect(rt.listeners.size).toBe(0)
  })

  it('useChannels() follows the component: subscribed while mounted only', () => {
    const rt = (window.tarnwick = fakeRuntime())
    const got = []
    const Screen = defineComponent({
      setup() {
        useChannels(() => ({ ['BUILD_LOG_STREAM_x']: (p) => got.push(p) }))
        return () => h('div')
      },
    })
    const wrapper = mount(Screen)
    rt.deliver('BUILD_LOG_STREAM_x', 'line')
    wrapper.unmount()
    rt.deliver('BUILD_LOG_STREAM_x', 'late')
    expect(got).toEqual(['line'])
    expect(rt.listeners.size).toBe(0)
  })
})
