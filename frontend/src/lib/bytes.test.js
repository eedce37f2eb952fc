import { describe, expect, it } from 'vitest'
import { byteText } from './bytes'

describe('byte texts', () => {
  it.each([
    [0, '0.0 B'],
    [1023, '1023.0 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [1048575, '1024.0 KB'],
    [17179869184, '16.0 GB'],
    [1024 ** 4, '1.0 TB'],
    // TB is the largest unit: no "PB".
    [5 * 1024 ** 5, '5120.0 TB'],
    [null, '0.0 B'],
    [undefined, '0.0 B'],
    [-5, '0.0 B'],
    ['2048', '2.0 KB'],
  ])('%j bytes read %j', (bytes, text) => {
    expect(byteText(bytes)).toBe(text)
  })
})
