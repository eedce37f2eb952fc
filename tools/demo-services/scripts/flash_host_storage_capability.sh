#!/bin/bash
# Simulated host storage capability check: can this host write SD cards or USB
# storage for the product? TARNWICK_DEMO_HOST_STORAGE = "sd,usb", "sd", "usb" or
# "none"; without it the answer depends on the manifest (br2_*: SD and USB,
# cb1_*: USB, others: none, i.e. the board is flashed over its recovery port).
# Prints: "[SUCCESS][HOST SD]", "[SUCCESS][HOST USB]" as configured.
# @@PRELUDE@@
DEMO_USAGE="-m <manifest>"
demo_parse "m:" "$@"
DEMO_MANIFEST="${OPT_m:-}"
demo_record
[ -n "${SEEN_m:-}" ] || demo_usage "-m <manifest> is required"
demo_banner
if [ -n "$(demo_fail_mode)" ]; then
  echo "[ERROR] Cannot read the product's storage table (simulated)"
  exit 1
fi
caps="${TARNWICK_DEMO_HOST_STORAGE:-}"
if [ -z "$caps" ]; then
  case "$OPT_m" in
    br2_*) caps="sd,usb" ;;
    cb1_*) caps="usb" ;;
    *) caps="none" ;;
  esac
fi
echo "[INFO] Checking host storage writers for $OPT_m"
case ",$caps," in *,sd,*) echo "[SUCCESS][HOST SD] SD cards can be written on this host" ;; esac
case ",$caps," in *,usb,*) echo "[SUCCESS][HOST USB] USB storage can be written on this host" ;; esac
case "$caps" in none) echo "[INFO] This product is flashed over its USB recovery port" ;; esac
exit 0
