// A JSON reader and writer that keep a document as it was written: object keys in
// their stored order and strings as their raw characters (escapes are copied, never
// decoded), so that a module list read, changed in a few values and written back
// differs from the original only in white space and the form of its numbers.
//
// Nodes:
//   { kind: 'object', entries: [[rawKey, node], ...] }
//   { kind: 'array', items: [node, ...] }
//   { kind: 'string', raw }            raw: the characters between the quotes
//   { kind: 'number', text }           text: as written
//   { kind: 'true' | 'false' | 'null' }

export class OrderedJsonError extends Error {}

const WS = new Set([' ', '\t', '\n', '\r'])

export function parseOrdered(text) {
  const src = String(text ?? '')
  let i = 0

  const fail = (what) => {
    throw new OrderedJsonError(`${what} at offset ${i}`)
  }
  const skip = () => {
    while (i < src.length && WS.has(src[i])) i++
  }
  const expect = (ch) => {
    if (src[i] !== ch) fail(`expected "${ch}"`)
    i++
  }

  function rawString() {
    expect('"')
    const start = i
    while (i < src.length && src[i] !== '"') {
      // A backslash and the character after it are kept as they are.
      if (src[i] === '\\') i++
      i++
    }
    if (i >= src.length) fail('unterminated string')
    const raw = src.slice(start, i)
    i++
    return raw
  }

  function number() {
    const m = /^-?\d+(\.\d+)?/.exec(src.slice(i))
    if (!m) fail('unexpected character')
    i += m[0].length
    return { kind: 'number', text: m[0] }
  }

  function word(w, kind) {
    if (src.startsWith(w, i)) {
      i += w.length
      return { kind }
    }
    return fail('unexpected word')
  }

  function value() {
    skip()
    const ch = src[i]
    if (ch === '{') return object()
    if (ch === '[') return array()
    if (ch === '"') return { kind: 'string', raw: rawString() }
    if (ch === 't') return word('true', 'true')
    if (ch === 'f') return word('false', 'false')
    if (ch === 'n') return word('null', 'null')
    if (ch === undefined) return fail('unexpected end')
    return number()
  }

  function object() {
    expect('{')
    const entries = []
    skip()
    if (src[i] === '}') {
      i++
      return { kind: 'object', entries }
    }
    for (;;) {
      skip()
      const key = rawString()
      skip()
      expect(':')
      entries.push([key, value()])
      skip()
      if (src[i] === ',') {
        i++
        continue
      }
      expect('}')
      return { kind: 'object', entries }
    }
  }

  function array() {
    expect('[')
    const items = []
    skip()
    if (src[i] === ']') {
      i++
      return { kind: 'array', items }
    }
    for (;;) {
      items.push(value())
      skip()
      if (src[i] === ',') {
        i++
        continue
      }
      expect(']')
      return { kind: 'array', items }
    }
  }

  const root = value()
  skip()
  if (i < src.length) fail('trailing characters')
  return root
}

// The shortest plain form of a number as written: no leading zeros, no trailing
// zeros of the fraction, no "-0". Done on the text, so long integers and long
// fractions keep every digit they had.
export function shortestNumber(text) {
  const m = /^(-?)(\d+)(?:\.(\d+))?$/.exec(String(text))
  if (!m) return String(text)
  const int = m[2].replace(/^0+(?=\d)/, '')
  const frac = (m[3] ?? '').replace(/0+$/, '')
  const body = frac === '' ? int : `${int}.${frac}`
  const sign = m[1] === '-' && /[1-9]/.test(body) ? '-' : ''
  return sign + body
}

export function writeOrdered(node) {
  switch (node?.kind) {
    case 'object':
      return `{${node.entries.map(([key, value]) => `"${key}":${writeOrdered(value)}`).join(',')}}`
    case 'array':
      return `[${node.items.map(writeOrdered).join(',')}]`
    case 'string':
      return `"${node.raw}"`
    case 'number':
      return shortestNumber(node.text)
    case 'true':
    case 'false':
    case 'null':
      return node.kind
    default:
      throw new OrderedJsonError('not a document node')
  }
}

// Small helpers for the module list.
export function member(objectNode, key) {
  if (objectNode?.kind !== 'object') return undefined
  const entry = objectNode.entries.find(([k]) => k === key)
  return entry ? entry[1] : undefined
}

// Sets (or appends) a member; the object keeps its order.
export function setMember(objectNode, key, node) {
  const entry = objectNode.entries.find(([k]) => k === key)
  if (entry) entry[1] = node
  else objectNode.entries.push([key, node])
}

export const stringNode = (raw) => ({ kind: 'string', raw })
