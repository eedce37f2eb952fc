#!/bin/bash
# Simulated locator of the Yocto source-downloads package. Its output holds only
# the four line forms the app reads (and untagged lines).
# TARNWICK_DEMO_YOCTO_SIZE sets the size text (default "38GB"; the package itself
# is about a megabyte). TARNWICK_DEMO_FAIL=yocto_downloads_url prints an [ERROR] line.
# Prints only "[URL] Yocto downloads url at: <this server>/blob/yocto/...?sv=...",
# "[INFO] The compressed file size of yocto downloads is 38GB", "[MD5] The md5sum
# of this file: <lower-case digest>" (or "[ERROR] ...") and untagged lines.
# @@PRELUDE@@
DEMO_USAGE="-m <manifest>"
demo_parse "m:" "$@"
DEMO_MANIFEST="${OPT_m:-}"
demo_record
[ -n "${SEEN_m:-}" ] || demo_usage "-m <manifest> is required"
echo "source-downloads locator (simulated), branch $DEMO_BRANCH"
demo_nap 0.5
if [ -n "$(demo_fail_mode)" ]; then
  echo "[ERROR] No source-downloads package is published for $OPT_m"
  exit 1
fi
echo "[URL] Yocto downloads url at: @@YOCTO_URL@@"
echo "[INFO] The compressed file size of yocto downloads is ${TARNWICK_DEMO_YOCTO_SIZE:-38GB}"
echo "[MD5] The md5sum of this file: @@YOCTO_MD5@@"
exit 0
