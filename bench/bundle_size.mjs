// Size of what the page loads before it shows the first screen (the shell with the
// action choice), from the build manifest: the entry with the chunks and styles
// it imports, and the two screens the start route loads. Gzip sizes at level 9.
// Checks that the usage dial (its script and its styles) arrives only with the
// dashboard's chunk (a start screen that imported it would load it with the page),
// and that the parts most starts never show (the shell's dialogs, the tool bar's
// tooltip and menu, and with them the widget kit's popper and form parts) arrive
// in chunks of their own, outside the start files. Checks that each language other
// than English is a chunk of its own outside the start files holding that
// language's whole catalogue, the screens' own texts (their texts.json) merged in,
// compiled as the build compiles them, and that the start script carries the
// screens' English texts. Checks that no script of the page carries vue-i18n's
// message compiler (the catalogues come compiled, the page ships the runtime only).
//
//   node bench/bundle_size.mjs DIST_DIR
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { isDeepStrictEqual } from 'node:util';
import { assembleCatalogue, screenTextFiles } from '../frontend/src/i18n/assemble.js';
import { compileCatalogue } from '../frontend/src/i18n/compile.js';
import { FALLBACK_LOCALE, LOCALES } from '../frontend/src/lib/locales.js';

const dist = process.argv[2];
if (!dist) {
  console.error('usage: node bundle_size.mjs DIST_DIR (built with --manifest)');
  process.exit(2);
}
const manifest = JSON.parse(readFileSync(join(dist, '.vite', 'manifest.json'), 'utf8'));

// The screens the address "#/" shows at start: the shell and the action choice.
// Those the start script imports itself have no chunk of their own; the entry
// counts them.
const START_SCREENS = ['src/components/AppLayout.vue', 'src/components/main/action/index.vue'];

function collect(key, files, seen = new Set()) {
  if (seen.has(key)) return;
  seen.add(key);
  const chunk = manifest[key];
  if (!chunk) throw new Error(`no chunk ${key} in the manifest`);
  files.add(chunk.file);
  for (const css of chunk.css ?? []) files.add(css);
  for (const asset of chunk.assets ?? []) files.add(asset);
  for (const imported of chunk.imports ?? []) collect(imported, files, seen);
}

const sizeOf = (file) => {
  const bytes = readFileSync(join(dist, file));
  return { raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
};
const sum = (files, filter) =>
  [...files].filter(filter).reduce((t, f) => {
    const s = sizeOf(f);
    return { raw: t.raw + s.raw, gzip: t.gzip + s.gzip };
  }, { raw: 0, gzip: 0 });
const kb = (n) => (n / 1024).toFixed(1);

const start = new Set();
collect('index.html', start);
for (const screen of START_SCREENS) if (manifest[screen]) collect(screen, start);
const dashboard = new Set();
collect('src/components/Overview.vue', dashboard);
const dashboardOnly = new Set([...dashboard].filter((f) => !start.has(f)));

const isJs = (f) => f.endsWith('.js');
const isCss = (f) => f.endsWith('.css');
const isFont = (f) => f.endsWith('.woff2');
const startJs = sum(start, isJs);
const startCss = sum(start, isCss);
const startFont = sum(start, isFont);
const dash = sum(dashboardOnly, (f) => isJs(f) || isCss(f));

// The dial's colour property names it in both its script and its style sheet
// (UsageGauge.vue); minified code keeps it, as it is text in both.
const DIAL_MARK = '--dial-value';
const carriesDial = (f) => readFileSync(join(dist, f), 'utf8').includes(DIAL_MARK);
const dialInStart = [...start].filter((f) => (isJs(f) || isCss(f)) && carriesDial(f));
const dialInDashboard = (filter) => [...dashboardOnly].some((f) => filter(f) && carriesDial(f));

console.log(`start_files=${[...start].filter((f) => isJs(f) || isCss(f)).length} start_js_kib=${kb(startJs.raw)} start_js_gzip_kib=${kb(startJs.gzip)} ` +
  `start_css_kib=${kb(startCss.raw)} start_css_gzip_kib=${kb(startCss.gzip)} start_gzip_kib=${kb(startJs.gzip + startCss.gzip)} ` +
  `font_kib=${kb(startFont.raw)} dashboard_kib=${kb(dash.raw)} dashboard_gzip_kib=${kb(dash.gzip)}`);
if (dialInStart.length > 0) {
  console.error(`the usage dial is in the start files: ${dialInStart.join(', ')}`);
  process.exit(1);
}
for (const [what, filter] of [['script', isJs], ['style sheet', isCss]]) {
  if (!dialInDashboard(filter)) {
    console.error(`the usage dial's ${what} is not in the dashboard's files (${DIAL_MARK} not found)`);
    process.exit(1);
  }
}

// Loaded when first wanted: each must be a chunk of its own that the start does not load.
const LATE_PARTS = [
  'src/components/component/EULADialog.vue',
  'src/components/component/SystemUpdateDialog.vue',
  'src/components/component/AdminPasswordDialog.vue',
  'src/components/component/QuestionDialog.vue',
  'src/components/component/TipPopup.vue',
  'src/components/component/LanguageMenuPopup.vue',
  'src/components/ui/notificationKit.js',
];
// A part that other late chunks import too lands in a shared chunk named after it.
const chunkOf = (part) => {
  const name = part.split('/').pop().replace(/\.(vue|js)$/, '');
  return manifest[part] ?? Object.values(manifest).find((c) => !c.src && c.name === name && c.file.endsWith('.js'));
};
const early = LATE_PARTS.filter((part) => !chunkOf(part) || start.has(chunkOf(part).file));
if (early.length > 0) {
  console.error(`loaded with the start instead of when first wanted: ${early.join(', ')}`);
  process.exit(1);
}

// The catalogues. A language chunk imports nothing, so it runs as a module of its own.
const srcDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'frontend', 'src');
const loadChunk = (file) =>
  import(`data:text/javascript,${encodeURIComponent(readFileSync(join(dist, file), 'utf8'))}`).then((m) => m.default);
for (const { code } of LOCALES.filter((l) => l.code !== FALLBACK_LOCALE)) {
  const chunk = manifest[`src/i18n/${code}.json`];
  if (!chunk || start.has(chunk.file)) {
    console.error(`the ${code} catalogue is not a chunk of its own outside the start files`);
    process.exit(1);
  }
  if (!isDeepStrictEqual(await loadChunk(chunk.file), compileCatalogue(assembleCatalogue(srcDir, code).catalogue))) {
    console.error(`the ${code} chunk (${chunk.file}) is not the whole compiled ${code} catalogue with the screens' texts`);
    process.exit(1);
  }
}
// Plain English texts stand in the start script as written.
const leaves = (tree) => Object.values(tree).flatMap((v) => (typeof v === 'string' ? [v] : leaves(v)));
const startScript = [...start].filter(isJs).map((f) => readFileSync(join(dist, f), 'utf8')).join('\n');
const componentsDir = join(srcDir, 'components');
for (const file of screenTextFiles(componentsDir)) {
  const english = JSON.parse(readFileSync(join(componentsDir, file), 'utf8'))[FALLBACK_LOCALE] ?? {};
  const missing = leaves(english).filter((text) => /^[\w ,.?!-]+$/.test(text) && !startScript.includes(text));
  if (leaves(english).length === 0 || missing.length > 0) {
    console.error(`the start script lacks English texts of ${file}: ${JSON.stringify(missing)}`);
    process.exit(1);
  }
}

// The message compiler, known by names minifying keeps: its tokenizer's state
// (property names) and the text of the functions its code generator writes. Each
// must be in the compiler's own code, or this check would pass on nothing.
const COMPILER_MARKS = ['braceNest', 'currentPeek', '(ctx) => {'];
const compilerSource = readFileSync(
  join(srcDir, '..', 'node_modules', '@intlify', 'message-compiler', 'dist', 'message-compiler.mjs'), 'utf8');
const unknownMarks = COMPILER_MARKS.filter((mark) => !compilerSource.includes(mark));
if (unknownMarks.length > 0) {
  console.error(`the message compiler no longer holds ${JSON.stringify(unknownMarks)}: choose other marks`);
  process.exit(1);
}
const scripts = Object.values(manifest).map((c) => c.file).filter(isJs);
const withCompiler = [...new Set(scripts)].filter((f) => {
  const text = readFileSync(join(dist, f), 'utf8');
  return COMPILER_MARKS.some((mark) => text.includes(mark));
});
if (withCompiler.length > 0) {
  console.error(`vue-i18n's message compiler is in ${withCompiler.map((f) => (start.has(f) ? `${f} (the start script)` : f)).join(', ')}`);
  process.exit(1);
}
