#!/bin/bash
# Simulated flash script: checks its arguments like the real one, prints the
# stages, progress and markers of a flash and writes nothing to any device.
# Failure modes (TARNWICK_DEMO_FAIL=flash[:mode]): marker (an [ERROR] line and
# exit 1), exit (exit 3 without a marker), nomarker (exit 0 without a marker),
# hang (stops at 40% until a signal ends it).
# TARNWICK_DEMO_DISKS names a folder that stands for /dev: a removable-disk
# target /dev/NAME is then the plain file NAME in it, which must exist and gets
# the image written into it (an image folder's *.img and *.ext4 files one after
# another). Without it no disk is written.
# Prints: "Flash Progress: N%" redraws, "[SUCCESS] Flash completed." then one
# more "[INFO]" line; needs "PASSWORD", an existing "-t" folder and "-i" path.
# The operation (-o) is "download+flash", "flash" or "build+flash".
# @@PRELUDE@@
DEMO_USAGE="-t <image folder> -i <image path> -m <manifest> -r <RAM size> -s <storage type or disk> -o <operation>"
demo_parse "t:i:m:r:s:o:" "$@"
DEMO_MANIFEST="${OPT_m:-}"
demo_record
for f in t i m r s o; do
  v="SEEN_$f"
  [ -n "${!v:-}" ] || demo_usage "-$f is required"
done
case "$OPT_o" in
  download+flash | flash | build+flash) ;;
  *) demo_usage "unknown operation '$OPT_o'" ;;
esac
demo_banner
if [ ! -d "$OPT_t" ]; then
  echo "[ERROR] Image folder not found: $OPT_t"
  exit 1
fi
if [ ! -e "$OPT_i" ]; then
  echo "[ERROR] Image not found: $OPT_i"
  exit 1
fi
demo_need_password
echo "[INFO] Operation: $OPT_o, manifest: $OPT_m, RAM size: $OPT_r"
disk_file=""
case "$OPT_s" in
  /dev/*)
    if [ -n "${TARNWICK_DEMO_DISKS:-}" ]; then
      disk_file="$TARNWICK_DEMO_DISKS/${OPT_s#/dev/}"
      if [ ! -f "$disk_file" ]; then
        echo "[ERROR] No such disk: $OPT_s"
        exit 1
      fi
      echo "[INFO] Target: removable disk $OPT_s (simulated by the file $disk_file)"
    else
      echo "[INFO] Target: removable disk $OPT_s (simulated: the disk is not written)"
    fi ;;
  *) echo "[INFO] Target: on-board $OPT_s storage over the USB recovery port (simulated)" ;;
esac
if [ -d "$OPT_i" ]; then
  count=$(find "$OPT_i" -maxdepth 3 -type f \( -name '*.img' -o -name '*.ext4' \) 2>/dev/null | wc -l)
  echo "[INFO] Image folder $OPT_i holds $count partition image(s)"
else
  echo "[INFO] Image file $OPT_i ($(stat -c %s "$OPT_i" 2>/dev/null || echo 0) bytes)"
fi
mode="$(demo_fail_mode)"
echo "[INFO] Stage: Erasing the target"
demo_progress "Flash Progress" 0 9 0.15 "erasing"
echo "[INFO] Stage: Writing the boot loader and partitions"
for ((p = 10; p <= 94; p++)); do
  printf 'Flash Progress: %d%% writing\r' "$p"
  demo_nap 0.12
  if [ "$p" = 40 ] && [ "$mode" = hang ]; then
    printf '\n[INFO] Waiting for a signal (hang mode)\n'
    while :; do sleep 1; done
  fi
  if [ "$p" = 57 ]; then
    case "$mode" in
      marker) printf '\n'; echo "[ERROR] Flash failed: write error at block 0x3a000 (simulated)"; exit 1 ;;
      exit) printf '\n'; echo "uuu: USB transfer timed out (simulated)" >&2; exit 3 ;;
    esac
  fi
done
printf '\n'
if [ -n "$disk_file" ]; then
  if [ -d "$OPT_i" ]; then
    find "$OPT_i" -maxdepth 3 -type f \( -name '*.img' -o -name '*.ext4' \) -print0 | sort -z | xargs -0 -r cat > "$disk_file"
  else
    cat "$OPT_i" > "$disk_file"
  fi
  echo "[INFO] Wrote $(stat -c %s "$disk_file") bytes to $OPT_s"
fi
echo "[INFO] Stage: Verifying"
demo_progress "Flash Progress" 95 100 0.2 "verifying"
if [ "$mode" = nomarker ]; then
  echo "Done."
  exit 0
fi
echo "[SUCCESS] Flash completed."
echo "[INFO] Remove the recovery jumper and power-cycle the board."
exit 0
