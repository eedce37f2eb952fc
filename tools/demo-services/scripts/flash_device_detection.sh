#!/bin/bash
# Simulated board detection: reports the board in recovery mode as connected or
# not. TARNWICK_DEMO_BOARD: "connected", "absent", or a number N of polls that
# report nothing before the board shows up (default 1; counted per image folder).
# TARNWICK_DEMO_FAIL=flash_device_detection prints an [ERROR] line instead.
# Prints: "[SUCCESS] Board found ..." or a "[WARNING]" line.
# @@PRELUDE@@
DEMO_USAGE="-t <image folder> -m <manifest> -r <RAM size> -s <storage type>"
demo_parse "t:m:r:s:" "$@"
DEMO_MANIFEST="${OPT_m:-}"
demo_record
for f in t m r s; do
  v="SEEN_$f"
  [ -n "${!v:-}" ] || demo_usage "-$f is required"
done
demo_banner
echo "[INFO] Looking for a board in USB recovery mode for $OPT_m ($OPT_r, $OPT_s)..."
demo_nap 0.5
if [ -n "$(demo_fail_mode)" ]; then
  echo "[ERROR] USB enumeration failed (simulated)"
  exit 1
fi
board="${TARNWICK_DEMO_BOARD:-1}"
case "$board" in
  connected) found=1 ;;
  absent) found=0 ;;
  *[!0-9]* | "") found=1 ;;
  *)
    counter="$OPT_t/.demo_board_polls"
    n=$(cat "$counter" 2>/dev/null || echo 0)
    case "$n" in *[!0-9]* | "") n=0 ;; esac
    if [ "$n" -ge "$board" ]; then
      found=1
      rm -f "$counter"
    else
      found=0
      echo $((n + 1)) > "$counter" 2>/dev/null || found=1
    fi ;;
esac
if [ "$found" = 1 ]; then
  echo "[SUCCESS] Board found in recovery mode (USB 1d6b:0a7e, simulated)"
else
  echo "[WARNING] No board found. Connect the USB OTG cable and power the board on while holding RECOVERY."
fi
exit 0
