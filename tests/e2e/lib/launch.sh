#!/bin/sh
# WebKitWebDriver starts this instead of the program: it records the program's
# pid and sends its output to files the harness reads.
echo $$ > "$TARNWICK_E2E_PIDFILE"
cd "$TARNWICK_E2E_CWD" || exit 1
exec "$TARNWICK_E2E_BINARY" "$@" >>"$TARNWICK_E2E_STDOUT" 2>>"$TARNWICK_E2E_STDERR"
