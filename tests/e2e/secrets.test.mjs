// The secrets scan itself: a planted secret is found wherever it is out of
// place, and the places the contract allows stay quiet.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { KNOWN_SECRETS, allowedInCommandLine, processTree, report, sampleProcesses, scanTree } from './lib/secrets.mjs';
import { waitFor } from './lib/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const SECRET = KNOWN_SECRETS[0];

describe('secrets scan', () => {
  test('finds a planted secret in any file below the root, also across a read boundary, and not behind a link or in a skipped place', () => {
    const root = mkdtempSync(join(tmpdir(), 'tarnwick-secrets-'));
    try {
      mkdirSync(join(root, 'user-data', 'webview'), { recursive: true });
      writeFileSync(join(root, 'user-data', 'app.log'), 'nothing here\n');
      assert.deepEqual(scanTree(root), []);
      // Split over the scanner's 1 MiB reads.
      const big = Buffer.alloc((1 << 20) + SECRET.length, 'x');
      big.write(SECRET, (1 << 20) - 3);
      writeFileSync(join(root, 'user-data', 'webview', 'storage.bin'), big);
      writeFileSync(join(root, 'stub'), SECRET);
      const outside = mkdtempSync(join(tmpdir(), 'tarnwick-secrets-outside-'));
      writeFileSync(join(outside, 'f'), SECRET);
      symlinkSync(outside, join(root, 'link'));
      const found = scanTree(root, { skip: [join(root, 'stub')] });
      assert.deepEqual(found.map((f) => f.place), [`file ${join(root, 'user-data', 'webview', 'storage.bin')}`]);
      assert.equal(found[0].secret, SECRET);
      rmSync(outside, { recursive: true, force: true });
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  test('the command lines and environments of a program and its children: only a child\'s PASSWORD and the build script\'s -k pass', async () => {
    const token = KNOWN_SECRETS.find((s) => s.includes('token'));
    // The "program" (a script file, so its own command line holds nothing) runs
    // four children: one of each kind of place.
    const dir = mkdtempSync(join(tmpdir(), 'tarnwick-secrets-procs-'));
    const script = join(dir, 'program.sh');
    writeFileSync(script, `
      PASSWORD='${SECRET}' sleep 60 &
      OTHER='${SECRET}' sleep 61 &
      bash -c 'sleep 62; true' /x/bsp_build.sh -k '${token}' &
      bash -c 'sleep 63; true' other --key='${token}' &
      wait
`);
    const program = spawn('bash', [script], { stdio: 'ignore', detached: true, env: { PATH: process.env.PATH } });
    try {
      await waitFor('the four children and the two that two of them run', async () => processTree(program.pid).length >= 7);
      const found = sampleProcesses(program.pid);
      const places = found.map((f) => f.place).sort();
      assert.equal(found.length, 2, places.join('\n'));
      assert.match(places[0], /^command line of \d+: bash -c sleep 63; true other --key=<secret>$/);
      assert.match(places[1], /^environment of \d+: OTHER$/);
      for (const f of found) assert.equal(f.place.includes(f.secret), false);
    } finally {
      process.kill(-program.pid, 'SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the build script\'s -k is the only command-line place, and only as the whole argument', () => {
    assert.equal(allowedInCommandLine(['/bin/bash', '/w/bsp_build.sh', '-k', 'T0KEN'], 'T0KEN'), true);
    assert.equal(allowedInCommandLine(['/bin/bash', '/w/bsp_build.sh', '-k', 'xT0KEN'], 'T0KEN'), false);
    assert.equal(allowedInCommandLine(['/bin/bash', '/w/flash.sh', '-k', 'T0KEN'], 'T0KEN'), false);
    assert.equal(allowedInCommandLine(['/bin/bash', '/w/bsp_build.sh', '-t', 'T0KEN'], 'T0KEN'), false);
  });

  test('findings reach the run\'s report without the secret itself', () => {
    const dir = mkdtempSync(join(tmpdir(), 'tarnwick-secrets-report-'));
    try {
      const file = join(dir, 'report.jsonl');
      report(file, 'suite', [{ place: 'file /x', secret: SECRET }]);
      report(file, 'suite', []);
      const lines = readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
      assert.deepEqual(lines, [{ suite: 'suite', place: 'file /x', secret: SECRET }]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('every password and token constant of the suites is one the scan looks for', () => {
    for (const file of readdirSync(here).filter((f) => f.endsWith('.mjs')).concat(readdirSync(join(here, 'lib')).map((f) => `lib/${f}`))) {
      const text = readFileSync(join(here, file), 'utf8');
      for (const [, value] of text.matchAll(/const [A-Z_]*(?:PASSWORD|TOKEN)[A-Z_]* = '([^']+)'/g))
        assert.ok(KNOWN_SECRETS.includes(value), `${file}: ${value.length}-character secret missing from KNOWN_SECRETS`);
    }
  });
});
