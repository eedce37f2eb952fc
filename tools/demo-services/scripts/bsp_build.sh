#!/bin/bash
# Simulated BSP build script: prints the stages, progress and markers of a
# build, writes a small placeholder image into the image folder, builds nothing.
# Failure modes (TARNWICK_DEMO_FAIL=bsp_build[:mode]): marker (an [ERROR] line
# and exit 1), exit (exit 2 without a marker), nomarker (exit 0 without a
# marker), hang (stops at 50% until a signal ends it).
# @@PRELUDE@@
DEMO_USAGE="-m <manifest> -r <RAM size> [-c <modular file>] [-k <token>] [-d <source-downloads folder>]"
demo_parse "m:r:c:k:d:" "$@"
DEMO_MANIFEST="${OPT_m:-}"
demo_record
[ -n "${OPT_m:-}" ] || demo_usage "-m <manifest> is required"
[ -n "${OPT_r:-}" ] || demo_usage "-r <RAM size> is required"
demo_banner
echo "[INFO] Manifest: $OPT_m, RAM size: $OPT_r"
demo_need_password
if [ -n "${SEEN_c:-}" ]; then
  if [ ! -f "$OPT_c" ]; then
    echo "[ERROR] Kernel module file not found: $OPT_c"
    exit 1
  fi
  enabled=$(grep -o '"enabled"[[:space:]]*:[[:space:]]*"1"' "$OPT_c" | wc -l)
  disabled=$(grep -o '"enabled"[[:space:]]*:[[:space:]]*"0"' "$OPT_c" | wc -l)
  echo "[INFO] Kernel module selection from $OPT_c: $enabled enabled, $disabled disabled"
fi
if [ -n "${SEEN_k:-}" ]; then
  echo "[INFO] Repository token supplied for the private layers"
fi
if [ -n "${SEEN_d:-}" ]; then
  if [ -d "$OPT_d/downloads" ] || [ -d "$OPT_d" ]; then
    echo "[INFO] Using pre-fetched source downloads from $OPT_d"
  else
    echo "[WARNING] Source-downloads folder $OPT_d not found; sources come from the network"
  fi
fi
mode="$(demo_fail_mode)"

stage() { # name from to seconds-per-percent
  echo "[INFO] Stage: $1"
  demo_progress "BSP Build Progress" "$2" "$3" "$4" "$1"
}
stage "Preparing the build container" 0 4 0.3
stage "Syncing repositories from $OPT_m" 5 14 0.3
echo "NOTE: Fetching sources (simulated)" >&2
stage "Fetching sources" 15 29 0.25
stage "Compiling the boot loader" 30 44 0.25
echo "WARNING: kernel config: CONFIG_DEBUG_INFO is not set (expected for release builds)" >&2
for ((p = 45; p <= 62; p++)); do
  printf 'BSP Build Progress: %d%% Compiling the kernel\r' "$p"
  demo_nap 0.25
  if [ "$p" = 50 ] && [ "$mode" = hang ]; then
    printf '\n[INFO] Waiting for a signal (hang mode)\n'
    while :; do sleep 1; done
  fi
done
printf '\n'
case "$mode" in
  marker)
    echo "ERROR: linux-6.1-r0 do_compile: oe_runmake failed (simulated)" >&2
    echo "[ERROR] Build failed in stage: Compiling the kernel"
    exit 1 ;;
  exit)
    echo "make[2]: *** [Makefile:1234: vmlinux] Error 139 (simulated)" >&2
    exit 2 ;;
esac
stage "Compiling the kernel" 63 70 0.25
stage "Building the root file system" 71 94 0.2
stage "Packing the image" 95 100 0.3
out_dir="$PWD/output"
image="$out_dir/${OPT_m%.xml}_${OPT_r}.img"
mkdir -p "$out_dir"
printf 'Placeholder image of the Tarnwick demo services\nmanifest=%s ram=%s branch=%s\n' "$OPT_m" "$OPT_r" "$DEMO_BRANCH" > "$image"
if [ "$mode" = nomarker ]; then
  echo "Build finished."
  exit 0
fi
echo "Final image generated at: $image"
echo "[SUCCESS] BSP image build completed."
exit 0
