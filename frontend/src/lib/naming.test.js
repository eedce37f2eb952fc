import { describe, expect, it } from 'vitest'
import {
  CHANNELS,
  bareRelease,
  buildFolderName,
  buildLogChannel,
  buildProgressChannel,
  buildResultFileName,
  containerLogFileName,
  containerTerminalLogChannel,
  directFlashFolderName,
  downloadFolderName,
  downloadLogChannel,
  downloadProgressChannel,
  flashLogFileName,
  jobLogFileName,
  lastPathPart,
  markerFileName,
  jobChannels,
} from './naming'

const product = {
  platform: 'NXP',
  chipSetName: 'i.MX8MP',
  boardName: 'ROM-5722',
  systemVersion: 'Yocto 4.0',
  distroVersion: 'V2.1.0 (BETA)',
  RAMSize: '4g',
  storageType: 'emmc',
}

describe('image folder names', () => {
  it('names a build without the storage type, with the bare release', () => {
    expect(buildFolderName(product)).toBe('NXP_i.MX8MP_ROM-5722_Yocto 4.0_V2.1.0_4g_build')
  })

  it('names a download with the storage type', () => {
    expect(downloadFolderName(product)).toBe('NXP_i.MX8MP_ROM-5722_Yocto 4.0_V2.1.0_4g_emmc_download')
  })

  it.each([[''], [undefined], [null]])('leaves out an empty storage type (%s) and its separator', (storageType) => {
    expect(downloadFolderName({ ...product, storageType })).toBe('NXP_i.MX8MP_ROM-5722_Yocto 4.0_V2.1.0_4g_download')
  })

  it('names a direct flash by platform, chipset, board and system only', () => {
    expect(directFlashFolderName({ ...product, distroVersion: 'all', RAMSize: 'all' })).toBe(
      'NXP_i.MX8MP_ROM-5722_Yocto 4.0_all_all',
    )
  })

  it.each([
    ['V2.0.0 (GA)', 'V2.0.0'],
    ['V2.1.0 (BETA)', 'V2.1.0'],
    ['V2.1.3 (ALPHA)', 'V2.1.3'],
    ['LATEST', 'LATEST'],
    ['  V1.0.0  ', 'V1.0.0'],
    ['', ''],
  ])('bare release of %j is %j', (label, bare) => {
    expect(bareRelease(label)).toBe(bare)
    expect(buildFolderName({ ...product, distroVersion: label })).toBe(`NXP_i.MX8MP_ROM-5722_Yocto 4.0_${bare}_4g_build`)
  })
})

describe('file and channel names of a job', () => {
  const folder = 'A_B_C_D_E_F_build'
  it.each([
    [markerFileName, 'A_B_C_D_E_F_build.check'],
    [jobLogFileName, 'A_B_C_D_E_F_build.log'],
    [containerLogFileName, 'A_B_C_D_E_F_build_docker.log'],
    [flashLogFileName, 'A_B_C_D_E_F_build_flash.log'],
    [buildResultFileName, 'A_B_C_D_E_F_build.json'],
    [buildProgressChannel, 'BUILD_STREAM_A_B_C_D_E_F_build'],
    [buildLogChannel, 'BUILD_LOG_STREAM_A_B_C_D_E_F_build'],
    [containerTerminalLogChannel, 'EXECUTE_DOCKER_LOG_STREAM_A_B_C_D_E_F_build'],
    [downloadProgressChannel, 'DOWNLOAD_STREAM_A_B_C_D_E_F_build'],
    [downloadLogChannel, 'DOWNLOAD_LOG_STREAM_A_B_C_D_E_F_build'],
  ])('%o', (fn, expected) => {
    expect(fn(folder)).toBe(expected)
  })

  it('names a job kind\'s two channels after its prefix and folder', () => {
    expect(jobChannels('VERIFY', folder)).toEqual({ progress: 'VERIFY_STREAM_A_B_C_D_E_F_build', log: 'VERIFY_LOG_STREAM_A_B_C_D_E_F_build' })
  })

  it('has the six fixed channels', () => {
    expect(Object.values(CHANNELS).sort()).toEqual([
      'DETECTION_RD_STREAM_CHANNEL',
      'DETECTION_STREAM_CHANNEL',
      'DOCKER_DETECTION_STREAM_CHANNEL',
      'DOWNLOAD_STREAM_DOWNLOADS_CHANNEL',
      'FLASH_LOG_STREAM_CHANNEL',
      'FLASH_STREAM_CHANNEL',
    ])
  })

  it('takes the image file name from the address', () => {
    expect(lastPathPart('http://127.0.0.1/blob/images/x/img.tar.gz')).toBe('img.tar.gz')
    expect(lastPathPart('img.tar.gz')).toBe('img.tar.gz')
    expect(lastPathPart('')).toBe('')
  })
})
