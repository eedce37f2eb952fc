#!/bin/bash
# Simulated build host check: prints fixed, plausible figures as [INFO] lines.
# TARNWICK_DEMO_FAIL=host_capability_detection:warn adds [WARNING] lines,
# host_capability_detection (or :marker) adds [ERROR] lines.
# Prints: "[INFO]" lines; "[WARNING]"/"[ERROR]" in fail modes "warn"/"marker".
# @@PRELUDE@@
DEMO_USAGE="-w <image folder> -m <manifest>"
demo_parse "w:m:" "$@"
DEMO_MANIFEST="${OPT_m:-}"
demo_record
[ -n "${SEEN_w:-}" ] || demo_usage "-w <image folder> is required"
[ -n "${SEEN_m:-}" ] || demo_usage "-m <manifest> is required"
demo_banner
if [ ! -d "$OPT_w" ]; then
  echo "[ERROR] Image folder not found: $OPT_w"
  exit 1
fi
mode="$(demo_fail_mode)"
demo_nap 0.5
echo "[INFO] Host OS: Debian GNU/Linux 12 (supported)"
echo "[INFO] CPU cores: 16 (8 required for $OPT_m)"
if [ "$mode" = marker ]; then
  echo "[ERROR] Memory: 8 GB, at least 16 GB required"
else
  echo "[INFO] Memory: 32 GB (16 GB required)"
fi
if [ "$mode" = warn ]; then
  echo "[WARNING] Free disk space in $OPT_w: 180 GB, 300 GB recommended"
else
  echo "[INFO] Free disk space in $OPT_w: 412 GB (300 GB recommended)"
fi
echo "[INFO] Docker: 24.0.7"
[ "$mode" = marker ] && exit 1
exit 0
