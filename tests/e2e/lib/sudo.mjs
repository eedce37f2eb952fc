// sudo for the program under test, on its PATH.
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const SUDO_PASSWORD = 'demo-password';

// A stand-in for sudo on the program's PATH: it knows one password, reads it
// from standard input as `sudo -S` does, and then runs the command as the
// same user (no privileges are needed for anything the tests unpack). It always
// asks for the password, so `sudo -n` fails as real sudo would.
export function installSudoStub(app) {
  const script = join(app.stubBin, 'sudo');
  writeFileSync(
    script,
    `#!/bin/sh
case "$1" in -k) exit 0;; -n) echo 'sudo: a password is required' >&2; exit 1;; esac
IFS= read -r given || exit 1
[ "$given" = '${SUDO_PASSWORD}' ] || { echo 'Sorry, try again.' >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    -S) shift;;
    -p) shift 2;;
    -v) exit 0;;
    *) break;;
  esac
done
exec "$@"
`,
  );
  chmodSync(script, 0o755);
}
