// Runs the end-to-end suites (every *.test.mjs here, or those named on the
// command line) with node's test runner, one file at a time, on an X display of
// their own (Xvfb). Every process started here is ended by its pid.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.BUILD_DIR || join(here, '../../build'));
if (!existsSync(join(buildDir, 'tarnwick'))) {
  console.error(`no program at ${join(buildDir, 'tarnwick')}: run ./dev build first`);
  process.exit(2);
}

const wanted = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs'))
  .filter((f) => wanted.length === 0 || wanted.some((w) => f.includes(w)))
  .sort();
if (files.length === 0) {
  console.error('no test files match');
  process.exit(2);
}

// Xvfb picks a free display and writes its number to the given descriptor.
function startXvfb() {
  return new Promise((resolveDisplay, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let text = '';
    let errors = '';
    xvfb.stderr.on('data', (c) => (errors += c));
    xvfb.stdio[3].on('data', (c) => {
      text += c;
      if (text.includes('\n')) resolveDisplay({ pid: xvfb.pid, display: `:${text.trim()}` });
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${errors}`)));
    xvfb.on('error', reject);
  });
}

// The secrets scan's findings, written by every program's stop() (lib/secrets.mjs).
const artifacts = resolve(here, '../../test-artifacts/e2e');
mkdirSync(artifacts, { recursive: true });
const secretsReport = join(artifacts, 'secrets-report.jsonl');
rmSync(secretsReport, { force: true });

const xvfb = await startXvfb();
const stopXvfb = () => {
  try {
    process.kill(xvfb.pid, 'SIGTERM');
  } catch {
    /* already gone */
  }
};
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    stopXvfb();
    process.exit(130);
  });
}

const child = spawn(
  process.execPath,
  ['--test', '--test-concurrency=1', ...files.map((f) => join(here, f))],
  {
    cwd: here,
    stdio: 'inherit',
    env: {
      ...process.env,
      DISPLAY: xvfb.display,
      TARNWICK_E2E_BUILD_DIR: buildDir,
      TARNWICK_E2E_SECRETS_REPORT: secretsReport,
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
    },
  },
);
let code = await new Promise((r) => child.on('exit', (c, s) => r(c ?? (s ? 1 : 0))));
stopXvfb();
const findings = existsSync(secretsReport)
  ? readFileSync(secretsReport, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
  : [];
for (const f of findings) console.error(`secret out of place: ${f.place} (a test secret of ${f.secret.length} characters; run ${f.suite})`);
console.log(`secrets: ${findings.length === 0 ? 1 : 0} passed, ${findings.length === 0 ? 0 : 1} failed`);
if (findings.length > 0) code = 1;
process.exit(code);
