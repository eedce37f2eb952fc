// The secrets scan: every password and token the suites type or configure must
// stay out of everything the program writes (its data folder, workspaces, logs,
// database, web storage, standard output and error with the page's console) and
// out of every command line and environment of its processes, but for the
// places where a secret is meant to go: a script child's PASSWORD variable (and
// its standard input, which no one can read back), and the repository token as
// the argument of the build script's -k option.
import { closeSync, existsSync, lstatSync, openSync, readSync, readdirSync, readFileSync, appendFileSync } from 'node:fs';
import { join } from 'node:path';

// Every secret a suite hands the program. A suite that adds one adds it here;
// secrets.test.mjs checks that each PASSWORD or TOKEN constant of the suites is listed.
export const KNOWN_SECRETS = [
  'demo-password',
  'e2e-update-secret',
  'wrong-password',
  'demo-token-0123456789',
  'e2e-build-token-5f1c',
  'secret-token-e2e',
];

const READ_LIMIT = 64 * 1024 * 1024;

function fileHolds(path, secrets) {
  const found = [];
  let fd;
  try {
    fd = openSync(path, 'r');
  } catch {
    return found;
  }
  try {
    const chunk = Buffer.alloc(1 << 20);
    const overlap = Math.max(...secrets.map((s) => s.length));
    let carry = Buffer.alloc(0);
    let read = 0;
    for (;;) {
      const n = readSync(fd, chunk, 0, chunk.length, null);
      if (n <= 0 || read > READ_LIMIT) break;
      read += n;
      const window = Buffer.concat([carry, chunk.subarray(0, n)]);
      for (const s of secrets) if (!found.includes(s) && window.includes(s)) found.push(s);
      carry = window.subarray(Math.max(0, window.length - overlap));
    }
  } finally {
    closeSync(fd);
  }
  return found;
}

/** Files under `root` (links not followed, `skip` paths left out) that hold a secret: [{ place, secret }]. */
export function scanTree(root, { secrets = KNOWN_SECRETS, skip = [] } = {}) {
  const out = [];
  const walk = (dir) => {
    let entries;
    try {
      entries = readdirSync(dir);
    } catch {
      return;
    }
    for (const name of entries) {
      const path = join(dir, name);
      if (skip.includes(path)) continue;
      let st;
      try {
        st = lstatSync(path);
      } catch {
        continue;
      }
      if (st.isDirectory()) walk(path);
      else if (st.isFile()) for (const secret of fileHolds(path, secrets)) out.push({ place: `file ${path}`, secret });
    }
  };
  if (existsSync(root)) walk(root);
  return out;
}

function readProc(pid, what) {
  try {
    return readFileSync(`/proc/${pid}/${what}`);
  } catch {
    return null;
  }
}

/** Pids of `root` and every process below it, from /proc. */
export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readProc(name, 'stat');
    if (!stat) continue;
    const text = stat.toString();
    const ppid = Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const all = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    all.push(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return all;
}

/** Whether a secret in this command line is where it may be: the token after the build script's -k. */
export function allowedInCommandLine(argv, secret) {
  if (!argv.some((a) => a.endsWith('bsp_build.sh'))) return false;
  return argv.every((a, i) => !a.includes(secret) || (a === secret && argv[i - 1] === '-k'));
}

/** Whether a secret in this environment entry is where it may be: a child's PASSWORD. */
export function allowedInEnvironment(entry, secret, { isProgram }) {
  return !isProgram && entry === `PASSWORD=${secret}`;
}

/** What one look at the processes below `programPid` finds out of place: [{ place, secret }]. */
export function sampleProcesses(programPid, secrets = KNOWN_SECRETS) {
  const out = [];
  if (!programPid) return out;
  for (const pid of processTree(programPid)) {
    const cmdline = readProc(pid, 'cmdline');
    const environ = readProc(pid, 'environ');
    if (cmdline) {
      const argv = cmdline.toString().split('\0').filter((a, i, all) => i < all.length - 1 || a !== '');
      for (const secret of secrets)
        if (argv.some((a) => a.includes(secret)) && !allowedInCommandLine(argv, secret))
          out.push({ place: `command line of ${pid}: ${argv.join(' ').replaceAll(secret, '<secret>')}`, secret });
    }
    if (environ) {
      for (const entry of environ.toString().split('\0')) {
        for (const secret of secrets)
          if (entry.includes(secret) && !allowedInEnvironment(entry, secret, { isProgram: pid === programPid }))
            out.push({ place: `environment of ${pid}: ${entry.split('=')[0]}`, secret });
      }
    }
  }
  return out;
}

/**
 * Samples the processes below the program every `intervalMs` until stopped; stop() answers
 * every finding, each place once.
 */
export function startProcessSampler(programPid, { intervalMs = 20, secrets = KNOWN_SECRETS } = {}) {
  const found = new Map();
  const look = () => {
    const pid = typeof programPid === 'function' ? programPid() : programPid;
    for (const f of sampleProcesses(pid, secrets)) found.set(`${f.place} ${f.secret}`, f);
  };
  const timer = setInterval(look, intervalMs);
  timer.unref?.();
  return {
    stop() {
      clearInterval(timer);
      look();
      return [...found.values()];
    },
  };
}

/** Adds findings to the run's report (one JSON object a line), which run.mjs reads at the end. */
export function report(file, suite, findings) {
  if (!file || findings.length === 0) return;
  for (const f of findings) appendFileSync(file, `${JSON.stringify({ suite, place: f.place, secret: f.secret })}\n`);
}
