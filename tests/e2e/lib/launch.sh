#!/bin/sh
# WebKitWebDriver starts this instead of the program: it records the program's
# pid and sends its output to files the harness reads.
echo $$ > "$TARNWICK_E2E_PIDFILE"
cd "$TARNWICK_E2E_CWD" || exit 1
# A test that needs the machine to look otherwise (disks mounted as a desktop
# mounts them) gives a script that sets that up in a mount namespace of the
# program's own; nothing of it reaches the machine.
if [ -n "$TARNWICK_E2E_NAMESPACE_SETUP" ]; then
  exec unshare --mount --propagation private /bin/sh -c \
    '. "$TARNWICK_E2E_NAMESPACE_SETUP" && exec "$TARNWICK_E2E_BINARY" "$@"' launch "$@" \
    >>"$TARNWICK_E2E_STDOUT" 2>>"$TARNWICK_E2E_STDERR"
fi
exec "$TARNWICK_E2E_BINARY" "$@" >>"$TARNWICK_E2E_STDOUT" 2>>"$TARNWICK_E2E_STDERR"
