// How a catalogue's texts become the messages the page evaluates. The page carries
// vue-i18n without its message compiler (vite.config.js), so every text is
// compiled here, when the page is built, into the message tree (AST) that
// vue-i18n's runtime evaluates: the page neither ships the compiler nor compiles
// a text when it is first shown. The compiler is vue-i18n's own, at the version
// its runtime reads (package.json pins it to vue-i18n's), so a message renders as
// it did when the page compiled it itself.
//
// Node only: run by the build (vite.config.js), the bundle check and the tests.
import { baseCompile } from '@intlify/message-compiler'

// The node type of a text with cases (`a | b`), in the compiler's numbering.
const PLURAL = 1

const isTree = (value) => value !== null && typeof value === 'object' && !Array.isArray(value)

// One text's message tree. A text the compiler cannot read would throw in the page
// when it is shown; here it stops the build, naming its key.
export function compileMessage(text, key = '') {
  const errors = []
  const { ast } = baseCompile(text, {
    jit: true,
    // One-letter property names, which the runtime reads as well as the long ones.
    minify: true,
    location: false,
    onError: (error) => errors.push(error.message),
  })
  if (errors.length > 0) throw new Error(`${key || 'a text'} does not compile (${errors.join('; ')}): ${JSON.stringify(text)}`)
  // A message (the text, or one case of a plural) without placeholders keeps its
  // whole text as `s` (static), which the runtime returns before it looks at the
  // parts: the parts are left out.
  for (const message of ast.b.t === PLURAL ? ast.b.c : [ast.b]) {
    if (typeof message.s === 'string') delete message.i
  }
  return ast
}

// `tree` ({ group: { key: text } }) with every text compiled, in a new object of
// the same shape.
export function compileCatalogue(tree, prefix = '') {
  return Object.fromEntries(
    Object.entries(tree).map(([name, value]) => {
      const key = prefix + name
      if (isTree(value)) return [name, compileCatalogue(value, `${key}.`)]
      if (typeof value !== 'string') throw new Error(`${key} is not a text: ${JSON.stringify(value)}`)
      return [name, compileMessage(value, key)]
    }),
  )
}
