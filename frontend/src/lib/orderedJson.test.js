import { describe, expect, it } from 'vitest'
import oddText from './fixtures/modular-odd.json?raw'
import oddExpected from './fixtures/modular-odd.expected.json?raw'
import { OrderedJsonError, parseOrdered, shortestNumber, writeOrdered } from './orderedJson'

const FIXTURES = { 'modular-odd.json': oddText, 'modular-odd.expected.json': oddExpected }
const fixture = (name) => FIXTURES[name]
const roundTrip = (text) => writeOrdered(parseOrdered(text))

describe('order-preserving JSON', () => {
  it('writes a document back in stored key order, raw strings kept, white space gone, numbers shortest', () => {
    expect(roundTrip(fixture('modular-odd.json'))).toBe(fixture('modular-odd.expected.json'))
  })

  it('keeps what it wrote when read again', () => {
    const once = roundTrip(fixture('modular-odd.json'))
    expect(roundTrip(once)).toBe(once)
  })

  it.each([
    ['{"b":1,"a":2,"c":3}', '{"b":1,"a":2,"c":3}'],
    ['{ "k" : "a\\"b" }', '{"k":"a\\"b"}'],
    ['"\\u00e9\\n\\t\\\\"', '"\\u00e9\\n\\t\\\\"'],
    ['"ünïcode"', '"ünïcode"'],
    ['[ ]', '[]'],
    ['{ }', '{}'],
    ['[1, [2, [3]], {"x": []}]', '[1,[2,[3]],{"x":[]}]'],
    ['{"a":1,"a":2}', '{"a":1,"a":2}'],
    ['\n\t true ', 'true'],
    ['null', 'null'],
  ])('%j -> %j', (input, output) => {
    expect(roundTrip(input)).toBe(output)
  })

  it.each([
    ['0', '0'],
    ['-0', '0'],
    ['-0.000', '0'],
    ['007', '7'],
    ['1.500', '1.5'],
    ['2.0', '2'],
    ['-12.340', '-12.34'],
    ['0.25', '0.25'],
    ['00.010', '0.01'],
    ['123456789012345678901234567890', '123456789012345678901234567890'],
    ['0.1000000000000000000001', '0.1000000000000000000001'],
  ])('number %s is written %s', (input, output) => {
    expect(shortestNumber(input)).toBe(output)
    expect(roundTrip(input)).toBe(output)
  })

  it.each([
    [''],
    ['{'],
    ['{"a" 1}'],
    ['{"a":1,}'],
    ['[1 2]'],
    ['"open'],
    ['"ends in backslash\\'],
    ['1e5'],
    ['+1'],
    ['.5'],
    ['tru'],
    ['{"a":1} x'],
    ['{a:1}'],
  ])('rejects %j', (input) => {
    expect(() => parseOrdered(input)).toThrow(OrderedJsonError)
  })
})
