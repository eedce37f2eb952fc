import { describe, expect, it } from 'vitest'
import { needsWarning, productWithNotification, readNotifications } from './notifications'
import { emptyProduct } from '../store'

const record = {
  nid: 3,
  unique_name: 'Birch_BR2_BR2-Mini_Ubuntu 22.04 Desktop_V3.0.0_2GB',
  platform: 'Birch',
  chipset: 'BR2',
  boardname: 'BR2-Mini',
  system: 'Ubuntu 22.04 Desktop',
  distro: 'V3.0.0',
  memory: '2GB',
  storage: 'SD',
  read: 0,
  create_time: '2025-05-09T11:00:00.5Z',
}

describe('notifications', () => {
  it('reads the list in answer order', () => {
    const list = readNotifications(JSON.stringify({ data: [record, { ...record, nid: 4 }], total: 2 }))
    expect(list.map((n) => n.id)).toEqual([3, 4])
    expect(list[0]).toMatchObject({ platform: 'Birch', chipset: 'BR2', uniqueName: record.unique_name, updateTime: '2025-05-09T11:00:00.5Z' })
  })

  it.each([
    ['no notifications (data null)', { data: null, total: 0 }],
    ['no data key', { total: 0 }],
  ])('%s keeps the list', (_, answer) => {
    expect(readNotifications(JSON.stringify(answer))).toBeNull()
  })

  it('an unreadable answer keeps the list', () => {
    expect(readNotifications('<html>')).toBeNull()
  })

  it('opening one writes the board into the product record, memory and storage lower case, the rest kept', () => {
    const before = { ...emptyProduct(), workspace: '/ws', storageTypeList: ['sd'], buildFolder: 'old' }
    const [n] = readNotifications(JSON.stringify({ data: [record] }))
    expect(productWithNotification(before, n)).toEqual({
      ...before,
      platform: 'Birch',
      chipSetName: 'BR2',
      boardName: 'BR2-Mini',
      systemVersion: 'Ubuntu 22.04 Desktop',
      distroVersion: 'V3.0.0',
      RAMSize: '2gb',
      storageType: 'sd',
    })
  })

  it('warns only on the build and flash pages', () => {
    expect(['build', 'flash', 'action', 'download', 'overview', undefined].map((name) => needsWarning(name && { name }))).toEqual([
      true,
      true,
      false,
      false,
      false,
      false,
    ])
  })
})
